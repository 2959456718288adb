// The screens by route name (#/<name>/<params...>).
import content from './content.js';
import course from './course.js';
import courses from './courses.js';
import downloads from './downloads.js';
import notices, { noticeScreen } from './notices.js';
import player from './player.js';
import practice from './practice.js';
import results from './results.js';
import settings from './settings.js';
import signin from './signin.js';
import test from './test.js';

export const SCREENS = {
  signin, courses, course, content, downloads, notices, notice: noticeScreen, results, settings, player, practice, test,
};

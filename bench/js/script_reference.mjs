// Reference for the subtitle script benchmark: srt-parser-2 parsing the same
// script file on node.
//   node script_reference.mjs <script.srt>
import fs from 'fs';
import Parser from 'srt-parser-2';
import { measure } from './measure.mjs';

const text = fs.readFileSync(process.argv[2], 'utf8');
const parser = new Parser();
measure(() => parser.fromSrt(text).length);

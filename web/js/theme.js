// The application core's theme on the page: the theme's colours (those of
// its status stickers) as CSS variables, and the sticker set that follows it.
import { setStickerTheme } from './ui.js';

export function applyTheme(info) {
  const root = document.documentElement;
  root.dataset.theme = info.theme;
  const colors = info.theme_colors || {};
  if (colors.brand) root.style.setProperty('--brand', colors.brand);
  if (colors.brand_dark) root.style.setProperty('--brand-dark', colors.brand_dark);
  setStickerTheme(info.theme);
}

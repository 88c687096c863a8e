// Colours of the reader themes, as the frame's style needs them. The backgrounds are the host's
// reader page colours (the theme tiles and the workspace behind the page), so no seam shows
// where the page meets the host's own drawing.
export { fontStack } from './bundled-fonts.js';

export const THEMES = {
  white: { background: '#ffffff', text: '#1b2a40', link: '#2a5db0' },
  sepia: { background: '#f2e8ce', text: '#403a2d', link: '#7a4b12' },
  grey: { background: '#303030', text: '#ffffff', link: '#a9c8ff' },
  black: { background: '#000000', text: '#ffffff', link: '#8fb4ff' },
};

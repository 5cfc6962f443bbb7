// ESLint's settings for the project's JavaScript: the pages (web/, the
// classroom's teacher page), the browser platform's page side and its
// emscripten library, and the browser tests. ESLint and its packages are
// tests/browser's (its package-lock.json fixes their versions); run it
// with scripts/lint.sh js.
'use strict';

const path = require('node:path');
const {createRequire} = require('node:module');

const fromTests = createRequire(path.join(__dirname, 'tests/browser/package.json'));
const js = fromTests('@eslint/js');
const globals = fromTests('globals');

// What emscripten gives a --js-library file: the library to merge into,
// the heap's views and its own helpers.
const emscriptenLibrary = {
  mergeInto: 'readonly',
  LibraryManager: 'readonly',
  Asyncify: 'readonly',
  HEAP8: 'readonly',
  HEAPU8: 'readonly',
  HEAP16: 'readonly',
  HEAPU16: 'readonly',
  HEAP32: 'readonly',
  HEAPU32: 'readonly',
  HEAPF32: 'readonly',
  HEAPF64: 'readonly',
  UTF8ToString: 'readonly',
  stringToUTF8: 'readonly',
  lengthBytesUTF8: 'readonly',
  Module: 'readonly',
};

// The browser version's page state, set up by page.js: its library and the
// tests' functions run in the page use it.
const page = {modeltestPage: 'readonly'};

module.exports = [
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
    },
    linterOptions: {
      reportUnusedDisableDirectives: 'error',
    },
    // The code's own style: two spaces, single quotes, semicolons.
    rules: {
      'indent': ['error', 2, {SwitchCase: 1}],
      'quotes': ['error', 'single', {avoidEscape: true, allowTemplateLiterals: true}],
      'semi': ['error', 'always'],
      'no-unused-vars': ['error', {args: 'none', caughtErrors: 'none'}],
      'eqeqeq': ['error', 'always', {null: 'ignore'}],
      'no-var': 'off',
    },
  },
  {
    files: ['web/*.js', 'src/classroom/teacher/page/*.js', 'src/platform/web/*.js'],
    languageOptions: {globals: {...globals.browser}},
    // A page's scripts share what each declares at its top level.
    rules: {
      'no-unused-vars': ['error', {vars: 'local', args: 'none', caughtErrors: 'none'}],
    },
  },
  {
    files: ['src/platform/web/library.js'],
    languageOptions: {globals: {...emscriptenLibrary, ...page}},
  },
  {
    // The page's jobs, one file each, share the state page.js sets up.
    files: ['src/platform/web/page_*.js'],
    languageOptions: {globals: {...page}},
  },
  {
    // Where taps fall: a script of the page that node loads for its test.
    files: ['src/platform/web/touch_layout.js'],
    languageOptions: {globals: {module: 'readonly'}},
  },
  {
    files: ['src/platform/web/page_touch.js'],
    languageOptions: {globals: {modeltestTouchLayout: 'readonly'}},
  },
  {
    // The tests run in node; the functions they hand to the page run there.
    files: ['tests/browser/**/*.js', 'tests/windows/*.js'],
    languageOptions: {globals: {...globals.node, ...globals.browser, ...page}},
  },
  {
    files: ['eslint.config.js'],
    languageOptions: {globals: {...globals.node}},
  },
];

#!/usr/bin/env bash
# Checks the project's own scripts:
#   scripts/lint.sh shell   every shell script, with Debian's shellcheck at warning level
#   scripts/lint.sh js      the JavaScript of the pages, the browser platform and the
#                           browser tests, with ESLint (eslint.config.js; the version
#                           that tests/browser/package-lock.json fixes)
#   scripts/lint.sh         both
set -euo pipefail
cd "$(dirname "$0")/.."

# The project's files (tracked, or new and not ignored); outside a git
# clone, every file but the build trees' and the npm packages'.
project_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard
  else
    find . \( -path './build*' -o -name node_modules -o -name .git \) -prune -o -type f -printf '%P\0'
  fi
}

lint_shell() {
  scripts/packages.sh shellcheck
  local scripts=() f first
  while IFS= read -r -d '' f; do
    [ -f "$f" ] || continue
    case $f in
      *.sh) scripts+=("$f"); continue ;;
    esac
    first=$(head -c 128 "$f" | head -n 1 | tr -d '\0')
    if [[ $first =~ ^#!.*[/[:space:]](ba|da)?sh([[:space:]]|$) ]]; then scripts+=("$f"); fi
  done < <(project_files)
  [ ${#scripts[@]} -gt 0 ] || { echo "lint: found no shell script" >&2; exit 1; }
  shellcheck -S warning "${scripts[@]}"
  echo "shellcheck: ${#scripts[@]} scripts, no warning"
}

lint_js() {
  scripts/npm-install.sh
  # A pattern that matches no file fails the run.
  tests/browser/node_modules/.bin/eslint --max-warnings 0 \
    'web/*.js' 'src/classroom/teacher/page/*.js' 'src/platform/web/*.js' 'tests/browser/**/*.js' 'tests/windows/*.js' eslint.config.js
  echo "eslint: no finding"
}

case "${1:-all}" in
  shell) lint_shell ;;
  js) lint_js ;;
  all) lint_shell; lint_js ;;
  *) echo "usage: scripts/lint.sh [shell|js]" >&2; exit 2 ;;
esac

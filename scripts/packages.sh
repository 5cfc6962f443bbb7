#!/usr/bin/env bash
# Installs the Debian packages named, those that are missing. Run as root or
# with sudo at hand.
#   scripts/packages.sh [--deb-src] [package...]
# --deb-src   apt will also fetch a source package (apt-get source): adds
#             deb-src entries for the system's own suites when there are none,
#             and makes sure the source lists are there.
# Environment: MODELTEST_APT_STAMP  a file that, once it holds a line, says
#             the package lists were updated in this run (scripts/test.sh
#             sets it): apt-get update runs at most once per run.
set -euo pipefail

want_sources=false
packages=()
for a in "$@"; do
  case $a in
    --deb-src) want_sources=true ;;
    -*) echo "packages: unknown option $a" >&2; exit 2 ;;
    *) packages+=("$a") ;;
  esac
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
apt_get() {
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 "$@"
}

missing=()
for p in ${packages[@]+"${packages[@]}"}; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# --- a source line beside the binary ones ------------------------------------
# apt needs a deb-src entry for the same suites and components as the
# system's own entries; it is added when there is none.
have_sources() {
  grep -Eqs '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}
add_sources() {
  local codename entries f
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  entries=$(mktemp)
  # One-line entries: every "deb" line of the system's suites, as "deb-src".
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v c="$codename" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ "^" c) { $1 = "deb-src"; print; break } }' "$f"
  done > "$entries.list"
  # deb822 stanzas: those of the system's suites, with Types: deb-src.
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v c="$codename" 'BEGIN { RS = ""; ORS = "\n\n" }
      {
        types = 0; suite = 0; off = 0; out = ""
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          l = lines[i]
          if (l ~ /^Types:/ && l ~ /[[:space:]]deb([[:space:]]|$)/) { types = 1; l = "Types: deb-src" }
          if (l ~ /^Suites:/ && l ~ ("[[:space:]]" c)) suite = 1
          if (l ~ /^Enabled:[[:space:]]*no/) off = 1
          if (l !~ /^#/) out = out l "\n"
        }
        if (types && suite && !off) printf "%s\n", out
      }' "$f"
  done > "$entries.sources"
  if [ -s "$entries.list" ]; then
    "${sudo_cmd[@]}" install -m 644 "$entries.list" /etc/apt/sources.list.d/modeltest-deb-src.list
  fi
  if [ -s "$entries.sources" ]; then
    "${sudo_cmd[@]}" install -m 644 "$entries.sources" /etc/apt/sources.list.d/modeltest-deb-src.sources
  fi
  rm -f "$entries" "$entries.list" "$entries.sources"
  have_sources || { echo "packages: found no system entry to add a deb-src line for" >&2; exit 1; }
  echo "Added deb-src entries for the system's suites"
}

# Lists updated earlier in this run serve every later install; source lists
# added only now need one more update (scripts/test.sh asks for them first).
need_update=false
[ ${#missing[@]} -eq 0 ] || need_update=true
if [ -n "${MODELTEST_APT_STAMP:-}" ] && [ -s "$MODELTEST_APT_STAMP" ]; then need_update=false; fi
if $want_sources; then
  if ! have_sources; then
    add_sources
    need_update=true
  fi
  ls /var/lib/apt/lists/*_Sources* >/dev/null 2>&1 || need_update=true
fi

if $need_update; then
  apt_get update -q
  if [ -n "${MODELTEST_APT_STAMP:-}" ]; then echo updated >"$MODELTEST_APT_STAMP"; fi
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_get install -y -q --no-install-recommends "${missing[@]}"
fi

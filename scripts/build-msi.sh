#!/usr/bin/env bash
# Builds the per-user Windows installer from packaging/windows/velmor-bridge.wxs with wixl:
#   scripts/build-msi.sh PROGRAMS_DIR OUTPUT.msi [CHROME_IDS] [FIREFOX_IDS]
# PROGRAMS_DIR holds velmor-bridge.exe and velmor-register.exe; the ids are CMake lists (';'
# between ids), the extensions the build names. The manifests it installs are velmor-register's,
# laid out as `velmor-register.exe write` writes them, but naming the bridge relative to the
# manifest's folder (which Windows allows), since an installer made by wixl cannot write the
# user's own folder into a file: ..\..\..\Programs\Velmor\velmor-bridge.exe from
# %LOCALAPPDATA%\Velmor\NativeMessagingHosts\<browser>\. A family with no ids gets no manifest
# and no key. Needs wixl (scripts/install-deps.sh windows).
set -euo pipefail
cd "$(dirname "$0")/.."

programs=$1
output=$2
chrome_ids=${3:-}
firefox_ids=${4:-}
version=$(sed -n 's/^project(velmor_bridge VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
staged=$(dirname "$output")/msi-staged
rm -rf "$staged"
mkdir -p "$staged/chromium" "$staged/firefox"
cp "$programs/velmor-bridge.exe" "$programs/velmor-register.exe" "$staged/"

# The manifest as velmor-register lays it out (host_manifest.cc): $1 the list's key, then its
# entries.
manifest() {
  local key=$1
  shift
  printf '{\n'
  printf '  "name": "com.velmor.bridge",\n'
  printf '  "description": "Velmor bridge (written by velmor-register)",\n'
  printf '  "path": "..\\\\..\\\\..\\\\Programs\\\\Velmor\\\\velmor-bridge.exe",\n'
  printf '  "type": "stdio",\n'
  printf '  "%s": [' "$key"
  local separator=$'\n    '
  for entry in "$@"; do
    printf '%s"%s"' "$separator" "$entry"
    separator=$',\n    '
  done
  printf '\n  ]\n}\n'
}

IFS=';' read -r -a chrome <<<"$chrome_ids"
IFS=';' read -r -a firefox <<<"$firefox_ids"
origins=()
for id in "${chrome[@]}"; do origins+=("chrome-extension://$id/"); done
with_chromium=no
with_firefox=no
if [ ${#origins[@]} -gt 0 ]; then
  manifest allowed_origins "${origins[@]}" >"$staged/chromium/com.velmor.bridge.json"
  with_chromium=yes
fi
if [ ${#firefox[@]} -gt 0 ]; then
  manifest allowed_extensions "${firefox[@]}" >"$staged/firefox/com.velmor.bridge.json"
  with_firefox=yes
fi

# wixl takes the sources relative to the folder it runs in.
wxs=$PWD/packaging/windows/velmor-bridge.wxs
out=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")
(cd "$staged" && wixl --arch x64 -D Version="$version" -D Staged=. -D Chromium=$with_chromium \
  -D Firefox=$with_firefox -o "$out" "$wxs")
echo "$output: $(stat -c %s "$output") bytes (Chromium family: $with_chromium, Firefox: $with_firefox)"

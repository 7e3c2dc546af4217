#!/usr/bin/env bash
# The README's quick start on a fresh Debian 12, as a new user follows it: a minimal Debian made
# with debootstrap, the quick start's `apt-get install -y git make` line, a clone of this
# checkout's committed HEAD, then `make demo` and `make test` as root, and `make demo` as a user
# with sudo, each on a machine of its own made from the same debootstrap.
#   scripts/fresh-machine.sh [--cpus LIST] [--keep] [--folder DIR]
# --cpus LIST   run the machines' commands on those CPUs alone (taskset's list, e.g. 0-5): the
#               make targets run as many jobs as the CPUs they may use
# --keep        keep the machines' trees (several GB) for a look afterwards
# --folder DIR  where the machines are made (build/fresh-machine; relative to the current folder):
#               a folder of its own, holding nothing else, with no space in its path
# Run as root (debootstrap, mount and pivot_root need it). Each machine is a mount namespace whose
# root is the machine's folder, itself a mount point (pivot_root, not a chroot: the kernel refuses a
# user namespace to a chrooted process, and the browser sandbox's test needs one), with /proc,
# /sys, /dev, /dev/pts and tmpfs on /dev/shm and /tmp; its apt sources
# and CA certificates are this machine's, so that it reaches the same mirror and the same npm
# registry. Everything mounted is unmounted on any exit, Ctrl-C included. Logs go to
# DIR/*.log. Status 0 when every step passed, 1 otherwise.
set -euo pipefail
caller_dir=$PWD
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cd "$source_dir"

cpus=""
keep=false
folder=build/fresh-machine
while [ $# -gt 0 ]; do
  case $1 in
    --cpus) cpus=${2:?--cpus needs a list of CPUs}; shift 2 ;;
    --keep) keep=true; shift ;;
    --folder) folder=${2:?--folder needs a folder}; [ "${folder#/}" != "$folder" ] || folder=$caller_dir/$folder; shift 2 ;;
    *) echo "usage: scripts/fresh-machine.sh [--cpus LIST] [--keep] [--folder DIR]" >&2; exit 2 ;;
  esac
done
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-machine: run as root (debootstrap, mount and pivot_root need it): sudo $0" >&2
  exit 2
fi
git diff --quiet HEAD -- || echo "fresh-machine: note: uncommitted changes are left out; the machines clone HEAD"
scripts/install-deps.sh fresh-machine

mkdir -p "$folder"
# Its real path, links resolved: the kernel names the mounts by it.
folder=$(cd "$folder" && pwd -P)
case $folder in
  *[[:space:]\\]*)
    echo "fresh-machine: no machine can be made in a path with a space or a backslash (debootstrap and the mount table take neither): $folder; pass --folder" >&2
    exit 2 ;;
esac
# The folder's machines and logs are removed on the way: it must hold nothing else.
for entry in "$folder"/* "$folder"/.[!.]* "$folder"/..?*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  case ${entry##*/} in
    base | root | user | *.log) ;;
    *) echo "fresh-machine: $folder holds $entry, which it did not make: pass a folder of its own (--folder)" >&2
       exit 2 ;;
  esac
done
base=$folder/base
machines=()   # the roots made, whatever their state: each is unmounted on the way out

# Every mount under `root`, deepest first.
mounts_under() {
  findmnt -rn -o TARGET | awk -v root="$1" '$0 == root || index($0, root "/") == 1' | sort -r
}

# Stops whatever still runs inside `root` (a process whose root folder is that folder: seen from
# here, a pivoted root's path is "/", so the folder is told by its device and inode), then
# unmounts all that is mounted there. Says so if anything stays mounted.
release() {
  local root=$1 pid target own pass found
  own=$(stat -c %d:%i "$root" 2>/dev/null) || return 0
  # This machine's own root there (a bind mount of /, say): its processes are the host's.
  if [ "$own" = "$(stat -c %d:%i /)" ]; then
    echo "fresh-machine: $root is this machine's own root; left alone" >&2
    return 1
  fi
  # Again until a pass finds none: one that was running forks children while the others are
  # stopped (make, ctest), and a list of /proc taken before they came misses them.
  for pass in 1 2 3 4 5 6 7 8 9 10; do
    found=false
    for pid in $(ls /proc | grep -x '[0-9]*'); do
      [ "$(stat -Lc %d:%i "/proc/$pid/root" 2>/dev/null)" = "$own" ] || continue
      kill -KILL "$pid" 2>/dev/null
      found=true
    done
    $found || break
  done
  for target in $(mounts_under "$root"); do
    umount "$target" 2>/dev/null || umount -l "$target" ||
      echo "fresh-machine: could not unmount $target" >&2
  done
  if [ -n "$(mounts_under "$root")" ]; then
    echo "fresh-machine: still mounted under $root:" >&2
    mounts_under "$root" >&2
    return 1
  fi
}

# Removes a machine's tree, only once nothing is mounted in it (else /dev would go with it).
discard() {
  local root=$1
  [ -e "$root" ] || return 0
  release "$root" && rm -rf --one-file-system "$root"
}

finish() {
  local status=$? root
  trap - EXIT INT TERM HUP
  # The debootstrap's tree too: debootstrap mounts /proc and /sys there while it works.
  for root in "${machines[@]}" "$base"; do
    release "$root" || status=1
    $keep || discard "$root"
  done
  [ -z "$(mounts_under "$folder")" ] && echo "fresh-machine: nothing is left mounted under $folder"
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The mirror this machine's apt uses for Debian's main archive.
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' 2>/dev/null |
  awk '$2 == "bookworm" { print $1; exit }')
[ -n "$mirror" ] || { echo "fresh-machine: no bookworm source in /etc/apt (apt-get update first)" >&2; exit 1; }

elapsed() { local s=$(($(date +%s) - $1)); printf '%dm%02ds' $((s / 60)) $((s % 60)); }
results=()
failed=false
# step NAME LOG COMMAND...: runs it, its output on the terminal and in the log, and notes the outcome.
step() {
  local name=$1 log=$2 started status
  shift 2
  started=$(date +%s)
  echo "== fresh-machine: $name"
  # In the background, waited for: a signal then ends the wait at once, and the trap stops
  # what runs in the machine, which a command in the foreground could delay or swallow.
  set +e
  "$@" 2>&1 | tee -a "$log" &
  wait $!
  status=$?
  set -e
  if [ "$status" -eq 0 ]; then
    results+=("passed  $name ($(elapsed "$started"))")
  else
    results+=("FAILED  $name ($(elapsed "$started"), status $status; $log)")
    failed=true
  fi
  return "$status"
}

# --- The machine --------------------------------------------------------------------------------
for root in "$base" "$folder"/root "$folder"/user; do discard "$root"; done
started=$(date +%s)
echo "== fresh-machine: debootstrap --variant=minbase bookworm from $mirror"
debootstrap --variant=minbase bookworm "$base" "$mirror" >"$folder/debootstrap.log" 2>&1 || {
  tail -20 "$folder/debootstrap.log"
  echo "fresh-machine: debootstrap failed ($folder/debootstrap.log)" >&2
  exit 1
}
# This machine's apt sources and its own settings (files of no package), keyrings named there,
# and its CA certificates: the ones it adds are where update-ca-certificates finds them once
# ca-certificates is installed, the bundle where programs look meanwhile.
rm -f "$base/etc/apt/sources.list"
cp -a /etc/apt/sources.list "$base/etc/apt/" 2>/dev/null || true
for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources /etc/apt/apt.conf.d/*; do
  [ -f "$file" ] || continue
  case $file in */apt.conf.d/*) dpkg -S "$file" >/dev/null 2>&1 && continue ;; esac
  cp -a "$file" "$base$file"
done
for keys in /etc/apt/keyrings /etc/apt/trusted.gpg.d; do
  [ -d "$keys" ] && mkdir -p "$base$keys" && cp -a "$keys/." "$base$keys/"
done
mkdir -p "$base/usr/local/share/ca-certificates" "$base/etc/ssl/certs"
cp -a /usr/local/share/ca-certificates/. "$base/usr/local/share/ca-certificates/" 2>/dev/null || true
[ -f /etc/ssl/certs/ca-certificates.crt ] && cp -L /etc/ssl/certs/ca-certificates.crt "$base/etc/ssl/certs/"
cp -L /etc/resolv.conf "$base/etc/resolv.conf"
[ -s "$base/etc/hosts" ] || cp -L /etc/hosts "$base/etc/hosts"
# The checkout as a clone gets it: its committed HEAD, on its branch.
branch=$(git symbolic-ref --quiet --short HEAD || echo fresh-machine-head)
git bundle create "$base/srv/velmor.bundle" HEAD "refs/heads/$branch" 2>/dev/null ||
  git bundle create "$base/srv/velmor.bundle" HEAD
chmod 0644 "$base/srv/velmor.bundle"
echo "   made in $(elapsed "$started"), $(git rev-parse --short HEAD) to clone"

# Makes machine `name` from the debootstrap, and mounts what a booted Debian has.
make_machine() {
  local root=$folder/$1
  machines+=("$root")
  cp -a "$base" "$root"
  mount --bind "$root" "$root"   # its root a mount point, as a machine's is
  mount --make-private "$root"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount --make-private "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
}

# on MACHINE USER COMMAND: a login shell of USER there runs COMMAND, on the chosen CPUs. The
# machine's root becomes the root of a mount namespace of the command's own, the host's tree
# unmounted from it, as a booted machine has nothing above its root.
enter='cd "$1" && mkdir -p .host && pivot_root . .host && umount -l /.host && rmdir /.host &&
  exec su --login "$2" --command "$3"'
on() {
  local root=$folder/$1 user=$2 command=$3
  local runner=(unshare --mount --propagation private --fork -- bash -c "$enter" enter "$root" "$user" "$command")
  [ -n "$cpus" ] && runner=(taskset --cpu-list "$cpus" "${runner[@]}")
  "${runner[@]}" </dev/null
}

# The quick start's lines, as the README has them: the block that installs git and make (with
# sudo left out as root, as the README says), and the make commands of the block after it.
quick_start=$(awk '/^## Quick start/ { on = 1 } on && /^## / && !/Quick start/ { exit } on' README.md)
install_line=$(echo "$quick_start" | grep -m1 '^sudo apt-get .*install -y git make')
[ -n "$install_line" ] || { echo "fresh-machine: no 'sudo apt-get ... install -y git make' line in the README's quick start" >&2; exit 1; }
for target in demo test; do
  echo "$quick_start" | grep -q "^make $target\b" ||
    { echo "fresh-machine: no 'make $target' in the README's quick start" >&2; exit 1; }
done
clone="git clone /srv/velmor.bundle velmor"

# The app developer's path of docs/app-protocol.md, as pasted: its install block (the first
# after "### Installing it"), then its runnable shell blocks, which build the echo app with
# pkg-config and try it through the installed bridge with the installed velmor-frame.
page=docs/app-protocol.md
awk '/^### Installing it/ { on = 1 } on && /^```sh$/ { inside = 1; next } inside && /^```$/ { exit }
  inside' "$page" >"$base/srv/app-install.sh"
awk '/^<!-- runnable -->$/ { marked = 1; next }
  marked && /^```sh$/ { inside = 1; next } inside && /^```$/ { inside = 0; marked = 0; print ""; next }
  inside; { if (!inside) marked = 0 }' "$page" >"$base/srv/app-try.sh"
grep -q 'sudo cmake --install' "$base/srv/app-install.sh" && grep -q 'velmor-frame encode' "$base/srv/app-try.sh" ||
  { echo "fresh-machine: no install block or no try of an app in $page" >&2; exit 1; }
chmod 0644 "$base/srv/app-install.sh" "$base/srv/app-try.sh"

# --- A user with sudo: make demo, and the app developer's path ----------------------------------
make_machine user
step "user machine: sudo and a user with it" "$folder/user.log" \
  on user root "apt-get update && apt-get install -y sudo && useradd --create-home --shell /bin/bash developer && echo 'developer ALL=(ALL) NOPASSWD:ALL' >/etc/sudoers.d/developer" || true
step "as a user with sudo: $install_line" "$folder/user.log" on user developer "$install_line" &&
  step "as a user with sudo: $clone" "$folder/user.log" on user developer "$clone" &&
  step "as a user with sudo: make demo" "$folder/user.log" on user developer "cd velmor && make demo" || true
step "as a user with sudo: $page's blocks, an echo app answering through the bridge" "$folder/user.log" \
  on user developer "cd velmor && git clean -qdfx && bash -ex /srv/app-install.sh && bash -e /srv/app-try.sh >app-try.out 2>&1; status=\$?; cat app-try.out; [ \$status -eq 0 ] && grep -qx '{\"ping\":1}' app-try.out" || true
release "$folder/user"
$keep || discard "$folder/user"

# --- root: make demo, make test -----------------------------------------------------------------
make_machine root
root_install=${install_line//sudo /}
step "as root: $root_install" "$folder/root.log" on root root "$root_install" &&
  step "as root: $clone" "$folder/root.log" on root root "$clone" &&
  step "as root: make demo" "$folder/root.log" on root root "cd velmor && make demo" &&
  step "as root: make test" "$folder/root.log" on root root "cd velmor && make test" || true

echo
echo "== fresh-machine: $(git rev-parse --short HEAD) on a fresh Debian 12, $(elapsed "$started") in all"
printf '   %s\n' "${results[@]}"
$failed && exit 1
exit 0

#!/usr/bin/env bash
# The kernel's binfmt_misc entry that runs 32-bit x86 ELF programs (32-bit Wine among them) under
# qemu's user-mode emulation.
#
#   qemu-i386.sh register   mount binfmt_misc when needed and register the entry (interpreter
#                           /usr/bin/qemu-i386, F flag), left disabled; an entry that is there
#                           already (ours, or the system's) is kept as it is
#   qemu-i386.sh on | off   enable or disable the entry
#   qemu-i386.sh status     print missing, enabled or disabled
#   qemu-i386.sh run CMD... run CMD with the entry enabled, and give it back the state it had
#                           when the last of the concurrent runs ends
#
# The entry stays disabled outside the 32-bit runs because, while it is enabled, creating a new
# wine64 prefix takes minutes instead of seconds (wine64 then boots its 32-bit side as well).
# Changing the entry needs root: the script uses sudo when it is not root.
set -euo pipefail

binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-i386
qemu=/usr/bin/qemu-i386
# Machine-wide, like the entry itself: every run on the machine shares them (this file and
# the same name with .users).
lock=${BOARDLINK_QEMU_I386_LOCK:-/tmp/boardlink-qemu-i386.lock}

# A 32-bit little-endian ELF header of machine 3 (i386); the mask lets the type be an executable
# (2) or a shared object (3).
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

die() {
  echo "qemu-i386.sh: $*" >&2
  exit 1
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo -n "$@" || die "needs root for: $* (sudo -n refused; run it as root or allow sudo)"
  else
    die "needs root for: $* (not root, no sudo)"
  fi
}

write_to() {  # write_to FILE TEXT, as root
  local file=$1 text=$2
  if [ -w "$file" ]; then
    printf '%s\n' "$text" > "$file"
  else
    printf '%s\n' "$text" | as_root tee "$file" >/dev/null
  fi
}

status() {
  if [ ! -e "$entry" ]; then
    echo missing
  elif head -n 1 "$entry" | grep -qx enabled; then
    echo enabled
  else
    echo disabled
  fi
}

register() {
  [ -x "$qemu" ] || die "$qemu is missing: install qemu-user (scripts/deps.sh does, as root or with sudo)"
  if [ -e "$entry" ]; then
    return
  fi
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    die "the qemu-i386 binfmt_misc entry is not registered, and registering it needs root: run scripts/deps.sh as root (or install sudo)"
  fi
  if [ ! -e "$binfmt/register" ]; then
    as_root mount -t binfmt_misc binfmt_misc "$binfmt" ||
      die "cannot mount binfmt_misc on $binfmt (a container without the privilege to do so?)"
  fi
  write_to "$binfmt/register" ":qemu-i386:M::$magic:$mask:$qemu:F" ||
    die "cannot register the qemu-i386 entry in $binfmt/register"
  write_to "$entry" 0
  echo "qemu-i386 entry: registered, disabled until a 32-bit run"
}

set_state() {  # set_state enabled|disabled
  [ -e "$entry" ] || die "the qemu-i386 binfmt_misc entry is not registered: run scripts/deps.sh (as root or with sudo)"
  [ "$(status)" = "$1" ] && return
  write_to "$entry" "$([ "$1" = enabled ] && echo 1 || echo 0)"
}

# Every run holds a shared lock on the users file for its whole length. Starting and ending
# happen one at a time under the gate file, which also keeps the state the first run found: the
# run that ends and then gets the users file exclusively is the last one, and puts it back.
run() {
  [ $# -gt 0 ] || die "run: no command"
  if [ ! -e "$entry" ]; then
    register >&2
  fi
  local file
  for file in "$lock" "$lock.users"; do
    touch "$file" 2>/dev/null || true
    [ -r "$file" ] && [ -w "$file" ] || die "cannot open the lock file $file for reading and writing"
  done
  exec 8<>"$lock" 9<>"$lock.users"
  flock -x 8
  flock -s 9
  [ -s "$lock" ] || status > "$lock"
  set_state enabled
  flock -u 8
  local code=0
  trap 'finish' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  "$@" 8>&- 9>&- || code=$?
  exit "$code"
}

finish() {
  flock -x 8
  flock -u 9
  if flock -xn 9; then
    local before
    before=$(head -n 1 "$lock")
    [ -e "$entry" ] && set_state "${before:-disabled}"
    : > "$lock"
  fi
  flock -u 9
  flock -u 8
}

case ${1:-} in
  register) register ;;
  on) set_state enabled ;;
  off)
    # Never pull the entry from under a run: its 32-bit processes could not start any more.
    if [ -e "$lock.users" ]; then
      exec 9<"$lock.users"
      flock -xn 9 || die "a 32-bit run is going on (it holds $lock.users); it disables the entry when it ends"
    fi
    set_state disabled
    ;;
  status) status ;;
  run) shift; run "$@" ;;
  *) die "usage: qemu-i386.sh register | on | off | status | run COMMAND [ARGUMENTS...]" ;;
esac

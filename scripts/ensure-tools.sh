#!/usr/bin/env bash
# Installs what the build needs when this machine lacks it (Debian packages).
#   ensure-tools.sh           the programs: cmake, ninja, g++
#   ensure-tools.sh --tests   also the test framework, python3, and man (to
#                             check that the manual pages render)
set -euo pipefail

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
command -v g++ >/dev/null || missing+=(g++)
if [ "${1:-}" = --tests ]; then
  command -v python3 >/dev/null || missing+=(python3)
  command -v man >/dev/null || missing+=(man-db)
  [ -e /usr/lib/x86_64-linux-gnu/libgtest.a ] || [ -e /usr/lib/libgtest.a ] ||
    [ -e /usr/local/lib/libgtest.a ] || missing+=(libgtest-dev)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestrix. Without a serial
# adapter it also starts the simulated sniffer on com1 (--no-sim: never).
set -euo pipefail
cd "$(dirname "$0")"

use_sim=1
args=()
for a in "$@"; do
  case "$a" in
    --no-sim) use_sim=0 ;;
    *) args+=("$a") ;;
  esac
done

./scripts/install-deps
# A good build says nothing; a failed one shows its log.
mkdir -p build
if ! { cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build -j"$(nproc)"; } >build/build.log 2>&1; then
  cat build/build.log >&2
  echo "Build failed (log: build/build.log)" >&2
  exit 1
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  echo "No display found: run it under a virtual one with  xvfb-run -a -s '-screen 0 1280x1024x24' ./run.sh" >&2
  exit 1
fi

sim_pid=
cleanup() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null; true; }
trap cleanup EXIT INT TERM

if [ "$use_sim" = 1 ] && ! ls /dev/ttyUSB* /dev/ttyACM* >/dev/null 2>&1 && [ -x build/bin/kestrix-sniffer-sim ]; then
  build/bin/kestrix-sniffer-sim --port 1 --source jtag --baud 256000 --quiet &
  sim_pid=$!
  echo "No serial adapter found: a simulated sniffer plays a JTAG session on com1 (click 打开串口; --no-sim to skip)."
fi

build/bin/kestrix "${args[@]+"${args[@]}"}"

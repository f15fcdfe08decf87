# SPDX-License-Identifier: MIT
# The emulated ARM926 board under qemu-system-arm, for bash scripts to source:
# boot it, run commands in it, drive its devices, power it off. Nothing is
# left running when machine_stop returns or the sourcing script exits.
#
# The guest's UARTs: ttyAMA0 the console (WORK/console.log), ttyAMA1 the BT2
# module's line (its far end the simulated module, bt2peer, on a board
# directory of the simulator), ttyAMA2 the harness's agent (rootfs/agent),
# which also carries the board line (the board module's pins and USB stick,
# served here by machine_board_line). QEMU's monitor speaks QMP on a pipe,
# and on a second one for the board line. The guest's board module is set through
# the agent (machine_board), never by the tools under test. The sourcing
# script calls machine_stop on its way out (trap ... EXIT).
#
# Set before machine_start: MACHINE_KERNEL (a kernel/build folder),
# MACHINE_ROOTFS (rootfs/build output), MACHINE_BOARDSTATE (the boardstate
# program), MACHINE_BT2PEER and MACHINE_BT2_BOARD (optional: the module's
# program and its board directory, whose BT2 module's pins then follow the
# guest's). MACHINE_TIMEOUT bounds a boot and every wait (seconds, default
# 60).

machine_fail() {
  echo "machine: $*" >&2
  if [ -s "${MACHINE_WORK:-}/console.log" ]; then
    echo "machine: the guest console's last lines:" >&2
    tail -n 15 "$MACHINE_WORK/console.log" | sed 's/^/  | /' >&2
  fi
  machine_stop
  return 1
}

# Every tool the machine needs, with the package that brings it.
machine_check_host() {
  local tool package missing=()
  for tool in qemu-system-arm:qemu-system-arm base64:coreutils; do
    package=${tool#*:}
    command -v "${tool%%:*}" >/dev/null || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] || {
    echo "machine: missing ${missing[*]}: run scripts/setup fullsystem" >&2
    return 1
  }
}

# Makes a root file system with the host files given as pairs HOST GUEST.
machine_rootfs() {
  local out=$1
  shift
  "$MACHINE_HOME/rootfs/build" "$out" "$MACHINE_KERNEL" "$MACHINE_BOARD_DEB" "$MACHINE_BUSYBOX_DEB" \
    "$MACHINE_MODULE" "$MACHINE_EXAMPLES" "$@"
}

machine_start() {
  MACHINE_WORK=$1
  local timeout=${MACHINE_TIMEOUT:-60} obj=$MACHINE_KERNEL/obj/arch/arm/boot
  machine_check_host || return 1
  mkdir -p "$MACHINE_WORK/answers"
  rm -f "$MACHINE_WORK"/answers/* "$MACHINE_WORK/console.log"
  local fifo
  for fifo in agent.in agent.out qmp.in qmp.out qmp2.in qmp2.out; do
    rm -f "$MACHINE_WORK/$fifo"
    mkfifo "$MACHINE_WORK/$fifo"
  done
  truncate -s 8M "$MACHINE_WORK/stick.img"
  MACHINE_SEQ=0
  MACHINE_PIDS=()
  qemu-system-arm -M versatilepb -cpu arm926 -m 128M -nodefaults -display none -no-reboot \
    -kernel "$obj/zImage" -dtb "$obj/dts/versatile-pb.dtb" -initrd "$MACHINE_ROOTFS" \
    -append "console=ttyAMA0 rdinit=/init loglevel=4 panic=-1 i6300esb.heartbeat=${MACHINE_WATCHDOG:-4}" \
    -serial "file:$MACHINE_WORK/console.log" \
    -chardev "socket,id=bt2,path=$MACHINE_WORK/bt2.sock,server=on,wait=off" -serial chardev:bt2 \
    -chardev "pipe,id=agent,path=$MACHINE_WORK/agent" -serial chardev:agent \
    -chardev "pipe,id=qmp,path=$MACHINE_WORK/qmp" -mon chardev=qmp,mode=control \
    -chardev "pipe,id=qmp2,path=$MACHINE_WORK/qmp2" -mon chardev=qmp2,mode=control \
    -device pci-ohci,id=ohci -device i6300esb \
    >"$MACHINE_WORK/qemu.log" 2>&1 &
  MACHINE_QEMU=$!
  exec {MACHINE_AGENT_IN}<>"$MACHINE_WORK/agent.in" {MACHINE_QMP_IN}<>"$MACHINE_WORK/qmp.in"
  exec {MACHINE_QMP_OUT}<>"$MACHINE_WORK/qmp.out"
  exec {MACHINE_LINE_IN}<>"$MACHINE_WORK/qmp2.in" {MACHINE_LINE_OUT}<>"$MACHINE_WORK/qmp2.out"
  # Answers may come in any order: each goes to a file of its own; the
  # board line's messages go to its server, in order.
  (
    while read -r id status output; do
      case $id in
        line) machine_board_line "$status" "$output" >>"$MACHINE_WORK/boardline.log" 2>&1 ;;
        part) base64 -d <<<"$output" >>"$MACHINE_WORK/answers/$status.part" ;;
        b*) ;; # the board line's own requests
        *)
          printf '%s\n%s\n' "$status" "$output" >"$MACHINE_WORK/answers/.$id"
          mv "$MACHINE_WORK/answers/.$id" "$MACHINE_WORK/answers/$id"
          ;;
      esac
    done <"$MACHINE_WORK/agent.out"
  ) &
  MACHINE_PIDS+=($!)
  machine_qmp '{"execute":"qmp_capabilities"}' >/dev/null || { machine_fail "QEMU did not start: $(tail -n 3 "$MACHINE_WORK/qemu.log")"; return 1; }
  MACHINE_QMP_IN=$MACHINE_LINE_IN MACHINE_QMP_OUT=$MACHINE_LINE_OUT machine_qmp '{"execute":"qmp_capabilities"}' >/dev/null
  if [ -n "${MACHINE_BT2PEER:-}" ]; then
    "$MACHINE_BT2PEER" "$MACHINE_BT2_BOARD" "$MACHINE_WORK/bt2.sock" >"$MACHINE_WORK/bt2peer.log" 2>&1 &
    MACHINE_PIDS+=($!)
  fi
  machine_await ready "$timeout" || {
    local failed
    failed=$({ tr -d '\r' <"$MACHINE_WORK/console.log"; } 2>/dev/null | grep -a -o '^init: .*' | head -n 1)
    machine_fail "the guest did not come up within ${timeout}s${failed:+ ($failed)}"
    return 1
  }
}

# Serves one message WORD REST of the board line (see /dev/boardline in
# fullsystem/module/board.c): the guest's PIO outputs go to the BT2 module's
# board, and the levels of its pins come back as board commands; a stick in
# the host port is the emulated machine's USB stick while the port has
# power, each time a new plug of the same one. Runs in the agent's answer
# reader, which owns the second QMP monitor.
machine_board_line() {
  local commands
  case $1 in
    out)
      [ -n "${MACHINE_BT2_BOARD:-}" ] || return 0
      # shellcheck disable=SC2086 # four levels
      commands=$("$MACHINE_BOARDSTATE" pins "$MACHINE_BT2_BOARD" $2 | sed 's|.*|echo "&" >/dev/boardctl|') || return 1
      MACHINE_REPLIES=$((${MACHINE_REPLIES:-0} + 1))
      printf 'b%s %s\n' "$MACHINE_REPLIES" "$(base64 -w0 <<<"$commands")" >&"$MACHINE_AGENT_IN"
      ;;
    usb)
      MACHINE_QMP_IN=$MACHINE_LINE_IN MACHINE_QMP_OUT=$MACHINE_LINE_OUT
      if [ "$2" = 1 ]; then
        MACHINE_PLUGS=$((${MACHINE_PLUGS:-0} + 1))
        machine_qmp "{\"execute\":\"human-monitor-command\",\"arguments\":{\"command-line\":\"drive_add 0 if=none,id=stick$MACHINE_PLUGS,format=raw,file.locking=off,file=$MACHINE_WORK/stick.img\"}}" &&
          machine_qmp "{\"execute\":\"device_add\",\"arguments\":{\"driver\":\"usb-storage\",\"bus\":\"ohci.0\",\"drive\":\"stick$MACHINE_PLUGS\",\"id\":\"stick$MACHINE_PLUGS\"}}"
      else
        machine_qmp "{\"execute\":\"device_del\",\"arguments\":{\"id\":\"stick$MACHINE_PLUGS\"}}"
      fi
      ;;
  esac
}

# Waits for the answer file ID; false at the time limit or when QEMU ended.
machine_await() {
  local id=$1 limit=$(($2 * 20)) tries=0
  until [ -e "$MACHINE_WORK/answers/$id" ]; do
    tries=$((tries + 1))
    [ $tries -le $limit ] && machine_alive || return 1
    sleep 0.05
  done
}

machine_alive() { kill -0 "$MACHINE_QEMU" 2>/dev/null; }

# Starts COMMAND (a shell command line) in the guest; its ID is MACHINE_LAST.
# With "stream", its output comes line by line as it is printed (see
# rootfs/agent), so that what it printed before the guest went down is
# kept: machine_output gives it.
machine_spawn() {
  MACHINE_SEQ=$((MACHINE_SEQ + 1))
  MACHINE_LAST=$([ "${2:-}" = stream ] && echo s || echo c)$MACHINE_SEQ
  printf '%s %s\n' "$MACHINE_LAST" "$(printf '%s' "$1" | base64 -w0)" >&"$MACHINE_AGENT_IN"
}

# What the streamed command ID has printed so far.
machine_output() { cat "$MACHINE_WORK/answers/$1.part" 2>/dev/null; }

# Waits for a started command: sets MACHINE_STATUS and MACHINE_OUTPUT (also
# in WORK/output, byte for byte); false when it did not end within TIMEOUT
# seconds (default MACHINE_TIMEOUT).
machine_join() {
  local id=$1 file=$MACHINE_WORK/answers/$1
  machine_await "$id" "${2:-${MACHINE_TIMEOUT:-60}}" || return 1
  MACHINE_STATUS=$(sed -n 1p "$file")
  { machine_output "$id"; sed -n 2p "$file" | base64 -d; } >"$MACHINE_WORK/output"
  MACHINE_OUTPUT=$(cat "$MACHINE_WORK/output")
  rm -f "$file" "$file.part"
}

# Runs COMMAND in the guest and waits for it.
machine_run() {
  machine_spawn "$1"
  machine_join "$MACHINE_LAST" "${2:-}"
}

# Sets the board module's state: machine_board "connected 1" ...
machine_board() {
  local command script=""
  for command in "$@"; do
    script+="echo '$command' >/dev/boardctl && "
  done
  machine_run "${script}true" && [ "$MACHINE_STATUS" = 0 ] || {
    echo "machine: board command refused: $* ($MACHINE_OUTPUT)" >&2
    return 1
  }
}

# Waits until the board module logged a line matching PATTERN (grep's),
# for up to MACHINE_TIMEOUT seconds; false as well once the command started
# as ID (if given) has ended.
machine_logged() {
  local tries=0 limit=$((${MACHINE_TIMEOUT:-60} * 10))
  until machine_run "grep -q '$1' /dev/boardctl" 5 && [ "$MACHINE_STATUS" = 0 ]; do
    tries=$((tries + 1))
    [ $tries -lt $limit ] && machine_alive && [ ! -e "$MACHINE_WORK/answers/${2:-none}" ] || return 1
    sleep 0.1
  done
}

# Gives the board module the state of the simulated board BOARD (see
# boardstate.cpp; MACHINE_BOARDSTATE is the program).
machine_mirror() {
  local commands
  mapfile -t commands < <("$MACHINE_BOARDSTATE" commands "$1") && [ ${#commands[@]} -gt 0 ] && machine_board "${commands[@]}"
}

# One QMP command (JSON); prints the answer line, false on an error answer.
machine_qmp() {
  local line
  printf '%s\n' "$1" >&"$MACHINE_QMP_IN"
  while read -r -t "${MACHINE_TIMEOUT:-60}" -u "$MACHINE_QMP_OUT" line; do
    case $line in
      '{"return"'*)
        echo "$line"
        return 0
        ;;
      '{"error"'*)
        echo "$line" >&2
        return 1
        ;;
    esac
  done
  return 1
}

# Waits up to TIMEOUT seconds for QEMU's event NAME (the QMP events that no
# command waited for are read here, in order): its line in MACHINE_EVENT,
# the host's time of it in nanoseconds in MACHINE_EVENT_NS.
machine_event() {
  local line seconds micros
  while read -r -t "$2" -u "$MACHINE_QMP_OUT" line; do
    [[ $line == *'"event": "'"$1"'"'* ]] || continue
    MACHINE_EVENT=$line
    seconds=$(sed -n 's/.*"seconds": \([0-9]*\).*/\1/p' <<<"$line")
    micros=$(sed -n 's/.*"microseconds": \([0-9]*\).*/\1/p' <<<"$line")
    MACHINE_EVENT_NS=$((seconds * 1000000000 + 10#$micros * 1000))
    return 0
  done
  return 1
}

# Ends the guest: when it is still up, a clean restart from inside (QEMU
# runs with -no-reboot, so it then exits), else QMP's quit, else a signal;
# and every helper process.
machine_stop() {
  if [ -n "${MACHINE_QEMU:-}" ] && machine_alive; then
    machine_spawn "sync; reboot -f"
    local tries=0
    while machine_alive && [ $tries -lt 100 ]; do
      sleep 0.1
      tries=$((tries + 1))
    done
    if machine_alive; then
      machine_qmp '{"execute":"quit"}' >/dev/null 2>&1
      sleep 0.5
      machine_alive && kill "$MACHINE_QEMU" 2>/dev/null
    fi
    wait "$MACHINE_QEMU" 2>/dev/null
  fi
  local pid
  for pid in ${MACHINE_PIDS[@]+"${MACHINE_PIDS[@]}"}; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  MACHINE_PIDS=()
  MACHINE_QEMU=
  local fd
  for fd in ${MACHINE_AGENT_IN:-} ${MACHINE_QMP_IN:-} ${MACHINE_QMP_OUT:-} ${MACHINE_LINE_IN:-} ${MACHINE_LINE_OUT:-}; do
    exec {fd}>&-
  done
  MACHINE_AGENT_IN= MACHINE_QMP_IN= MACHINE_QMP_OUT= MACHINE_LINE_IN= MACHINE_LINE_OUT=
  return 0
}

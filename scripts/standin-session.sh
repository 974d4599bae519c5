# Sourced by run and test scripts: starts the PTSL stand-in on 127.0.0.1:31416 serving the demo
# session of the track host, with its standard input on the fifo <home>/ptsl.in (kept open).
# Needs wait_for_text and the array pids (the started processes) of the sourcing script.
#   start_standin_session <home> <stand-in program> <track host program>
start_standin_session() {
  local home=$1 standin=$2 host=$3
  mkfifo "$home/ptsl.in"
  sleep infinity >"$home/ptsl.in" &
  pids+=($!)
  "$standin" 127.0.0.1:31416 <"$home/ptsl.in" >"$home/standin.txt" 2>&1 &
  pids+=($!)
  wait_for_text "$home/standin.txt" listening 10
  "$host" --standin-script >"$home/ptsl.in"
}

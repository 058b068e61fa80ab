# shellcheck shell=bash disable=SC2034  # the home_* values are for the scripts that source it
# Starts and stops tests/peers/simulated_home.py from a bash script (the demo,
# the packaging test), sourced from the checkout's top folder:
#
#   . tests/peers/simulated-home.sh
#   start_simulated_home "$work/home" --inverter sungrow --soc 90   # exits on failure
#   echo "$home_inverter_address $home_base_url $home_ca_file"
#   export_simulated_home_services    # CORVANTA_*_URL and the CA, for Corvanta
#   stop_simulated_home               # also safe when it never started
#
# The home's folder must exist; it receives its certificates and logs.

home_pid=""
home_input=""
home_inverter_address="" home_base_url="" home_ca_file=""

start_simulated_home() {  # start_simulated_home DIR [simulated_home.py options...]
  local dir=$1
  shift
  mkfifo "$dir/input"
  /usr/bin/python3 tests/peers/simulated_home.py --dir "$dir" "$@" <"$dir/input" >"$dir/output" &
  home_pid=$!
  exec {home_input}>"$dir/input"

  # Its ready signal: the inverter's address, the services' URL and its CA.
  local line ready=""
  for _ in $(seq 600); do
    while IFS= read -r line; do
      case "$line" in
        inverter=*) home_inverter_address="${line#inverter=}" ;;
        https=*) home_base_url="${line#https=}" ;;
        ca=*) home_ca_file="${line#ca=}" ;;
        ready) ready=yes ;;
      esac
    done <"$dir/output"
    [ -n "$ready" ] && return 0
    if ! kill -0 "$home_pid" 2>/dev/null; then
      echo "The simulated home did not start." >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "The simulated home did not become ready within a minute." >&2
  exit 1
}

# The services' hosts are the home's, their certificates checked against its
# own test CA.
export_simulated_home_services() {
  export CORVANTA_AMBER_URL="$home_base_url" CORVANTA_LOCALVOLTS_URL="$home_base_url" \
    CORVANTA_SOLCAST_URL="$home_base_url" CORVANTA_CA_FILE="$home_ca_file"
  export NO_PROXY="127.0.0.1,localhost" no_proxy="127.0.0.1,localhost"
}

stop_simulated_home() {
  # Closing its input is how the simulated home knows to stop.
  if [ -n "$home_input" ]; then
    exec {home_input}>&-
    home_input=""
  fi
  if [ -n "$home_pid" ]; then
    for _ in $(seq 50); do
      kill -0 "$home_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$home_pid" 2>/dev/null || true
    wait "$home_pid" 2>/dev/null || true
    home_pid=""
  fi
}

# Waiting in test scripts, sourced by them:
#
#   . "$(dirname "${BASH_SOURCE[0]}")/../support/wait.sh"
#   wait_for 10 pkcheck_answers || fail "polkitd did not come up"
#
# wait_for SECONDS COMMAND [ARGS...]
#   Runs COMMAND until it succeeds or SECONDS have passed; status 0 when it
#   succeeded in time, 1 when not. The command is the event being waited
#   for (a socket that answers, a file that went away, a line in a log), so
#   no script sleeps a fixed time and hopes. It is asked every 20 ms, and
#   once more at the deadline.
wait_for() {
  local limit=$1
  shift
  local deadline=$(( $(date +%s%N) / 1000000 + limit * 1000 ))
  until "$@"; do
    if [ $(( $(date +%s%N) / 1000000 )) -ge "$deadline" ]; then
      "$@"
      return
    fi
    sleep 0.02
  done
}

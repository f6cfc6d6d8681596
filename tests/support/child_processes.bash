# shellcheck shell=bash
# Sourced by the tests that start programs of their own (X servers, games, guests): telling
# whether one still runs and ending it.

# Whether a child of ours still runs (an ended one stays a zombie until waited for).
running() {
    local stat
    { stat=$(<"/proc/$1/stat"); } 2>/dev/null || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

# Ends a child of ours: asked first, killed if it does not go.
stop() {
    kill "$1" 2>/dev/null || return 0
    for ((i = 0; i < 30; ++i)); do
        running "$1" || break
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

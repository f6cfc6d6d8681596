# shellcheck shell=bash
# Sourced by the scripts that build. cmake_build DIR [ARGS...] runs `cmake --build` with one job
# per core, or, when the script runs under the job server of a `make -j N` (the checks side by side,
# tools/checks.mk), without a -j of its own: the build's make then takes its jobs from the shared
# budget instead of starting another N.
cmake_build() {
  local jobs=(-j"$(nproc)")
  if [[ ${MAKEFLAGS:-} == *--jobserver-* ]]; then
    jobs=()
  fi
  cmake --build "$@" "${jobs[@]}"
}

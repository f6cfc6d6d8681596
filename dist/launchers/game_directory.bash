# The player's game directory: where it is, making it and filling it with the shipped files, and
# starting a program there. Part of both launchers; they set launcher_name, launcher_version,
# program_name and shipped_path (the shipped files' directory relative to the launcher's own) and
# define show_help.

pending_file=
# A file being written is named so, with the writer's process id and six random characters; the
# programs clear such files away once their writer is gone.
readonly temporary_prefix=@KIVO_TEMPORARY_PREFIX@

# Ends the launcher with the message (its arguments, joined by blanks) on stderr and status 1.
fail() {
  printf '%s: %s\n' "$launcher_name" "$*" >&2
  exit 1
}

# A half-made copy is removed however the launcher ends; a signal ends it as a failure.
remove_pending_file_at_exit() {
  trap '[[ -z $pending_file ]] || rm -f -- "$pending_file"' EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

# The programs and the shipped files are found from the launcher's real place, links resolved, so a
# linked or unpacked copy of an installation uses its own files.
find_installation() {
  local self
  self=$(readlink -f -- "${BASH_SOURCE[0]}") || fail "cannot find where $launcher_name lies"
  program_dir=${self%/*}
  shipped_dir=$program_dir/$shipped_path
}

# XDG_DATA_HOME and HOME count only when they are absolute paths: a relative one would put the
# game directory wherever the launcher was started, so it is ignored, as the XDG base directory
# rules ask of XDG_DATA_HOME.
find_game_directory() {
  local data_home=${XDG_DATA_HOME:-}
  if [[ $data_home != /* ]]; then
    if [[ ${HOME:-} != /* ]]; then
      fail "neither an absolute HOME nor an absolute XDG_DATA_HOME is set: no place for the" \
        "game directory"
    fi
    data_home=$HOME/.local/share
  fi
  game_dir=$data_home/kivo
}

# What a file the player makes gets: the shipped file may well be read-only.
new_file_mode() {
  printf '%o' $((0666 & ~$(umask)))
}

# The copy is made beside its place and moved in only when complete, so an interrupted start leaves
# no half file that would later pass for the player's own. Its name is one the programs clear away
# once its writer is gone. A file already there is never replaced.
copy_if_missing() {
  local shipped=$1 target=$2
  if [[ -e $target || -L $target ]]; then
    return 0
  fi
  pending_file=$(mktemp -- "$game_dir/$temporary_prefix$$-XXXXXX" 2>/dev/null) ||
    fail "cannot write in the game directory $game_dir"
  if ! cp -- "$shipped" "$pending_file" || ! chmod -- "$(new_file_mode)" "$pending_file"; then
    fail "cannot copy ${shipped##*/} into the game directory $game_dir"
  fi
  # Skipped when the file appeared meanwhile: then that one stays.
  mv -n -- "$pending_file" "$target" || [[ -e $target ]] ||
    fail "cannot put ${target##*/} in the game directory $game_dir"
  rm -f -- "$pending_file"
  pending_file=
}

prepare_game_directory() {
  local reason shipped
  if [[ ! -d $shipped_dir ]]; then
    fail "the shipped game files are missing: $shipped_dir"
  fi
  if ! reason=$(mkdir -p -- "$game_dir" 2>&1); then
    fail "cannot make the game directory $game_dir: ${reason##*: }"
  fi
  for shipped in "$shipped_dir"/*; do
    if [[ -f $shipped ]]; then
      copy_if_missing "$shipped" "$game_dir/${shipped##*/}"
    fi
  done
}

# Finds the installation and the game directory, and makes and fills the game directory.
enter_game_directory() {
  find_installation
  find_game_directory
  prepare_game_directory
}

# The programs read and write their files in the current directory.
start_in_game_directory() {
  local program=$program_dir/$program_name
  if [[ ! -x $program ]]; then
    fail "$program_name is missing beside $launcher_name: $program"
  fi
  cd -- "$game_dir" || fail "cannot enter the game directory $game_dir"
  exec "$program" "$@"
}

# The launcher given its arguments: its own --help and --version, which touch nothing, or else the
# program started in the game directory with the arguments, a first "--" dropped.
launch() {
  case ${1:-} in
    --help)
      show_help
      return 0
      ;;
    --version)
      printf '%s (Kivo) %s\n' "$launcher_name" "$launcher_version"
      return 0
      ;;
    --) shift ;;
  esac
  remove_pending_file_at_exit
  enter_game_directory
  start_in_game_directory "$@"
}

# Adding a saved course to the course index coarses.dat in the game directory: the count of
# courses, then a name and a file name per course, read by the game's scanning rule. The index is
# read here by that same rule, so a course counts as listed exactly when the game lists it, and a
# name or file name is written only in a form the rule gives back unchanged.

readonly most_courses=15
# A longer text item is cut to this many bytes when the game reads it.
readonly longest_text=32767
readonly end_marker=$'\x1a'

# The scanner: index_text is the index up to the game's end of file, scan_at the next byte.
# item_closed says whether the last item was followed by a comma or a line end.

index_error() {
  fail "$index_file cannot be read as the game reads it: $1"
}

skip_blanks() {
  local blanks='^ *'
  [[ ${index_text:scan_at} =~ $blanks ]]
  scan_at=$((scan_at + ${#BASH_REMATCH[0]}))
}

begin_item() {
  skip_blanks
  if ((scan_at >= ${#index_text})); then
    index_error "Input past end of file"
  fi
}

# Blanks, then one comma or one line end (CR LF, a lone CR or a lone LF); anything else is left for
# the next item.
end_item() {
  skip_blanks
  item_closed=1
  case ${index_text:scan_at:1} in
    , | $'\n') scan_at=$((scan_at + 1)) ;;
    $'\r')
      scan_at=$((scan_at + 1))
      if [[ ${index_text:scan_at:1} == $'\n' ]]; then
        scan_at=$((scan_at + 1))
      fi
      ;;
    *) item_closed=0 ;;
  esac
}

# The count: its sign and digits, the rest of the item up to a blank, comma or line end ignored.
# Sets course_count, and count_start and count_end around the item.
read_count() {
  local number=$'^([+-]?)0*([0-9]*)[^ ,\r\n]*'
  begin_item
  count_start=$scan_at
  [[ ${index_text:scan_at} =~ $number ]]
  scan_at=$((scan_at + ${#BASH_REMATCH[0]}))
  count_end=$scan_at
  local sign=${BASH_REMATCH[1]} digits=${BASH_REMATCH[2]:-0}
  # More digits than any 16-bit value has would overflow the arithmetic as well.
  if ((${#digits} > 5)); then
    index_error "Overflow"
  fi
  course_count=$((10#$digits))
  if [[ $sign == - ]]; then
    course_count=$((-course_count))
  fi
  if ((course_count < -32768 || course_count > 32767)); then
    index_error "Overflow"
  fi
  end_item
}

# A text item: between double quotes it runs to the closing quote and keeps its blanks; else it
# runs to a comma or line end and drops the blanks at its end. Sets text_item.
read_text_item() {
  local quoted='^[^"]*' bare=$'^[^,\r\n]*' raw
  begin_item
  if [[ ${index_text:scan_at:1} == '"' ]]; then
    scan_at=$((scan_at + 1))
    [[ ${index_text:scan_at} =~ $quoted ]]
    raw=${BASH_REMATCH[0]}
    scan_at=$((scan_at + ${#raw}))
    if [[ ${index_text:scan_at:1} == '"' ]]; then
      scan_at=$((scan_at + 1))
    fi
    text_item=${raw:0:longest_text}
  else
    [[ ${index_text:scan_at} =~ $bare ]]
    raw=${BASH_REMATCH[0]}
    scan_at=$((scan_at + ${#raw}))
    text_item=${raw:0:longest_text}
    # Blanks at the cut are inner blanks when more than blanks was cut behind them.
    if [[ ${raw:longest_text} != *[!\ ]* ]]; then
      text_item=${text_item%"${text_item##*[! ]}"}
    fi
  fi
  end_item
}

# Reads the index as the game does. Sets listed_names, listed_files (the pairs the game lists),
# count_start, count_end, pairs_end (where the game stops reading) and item_closed.
read_course_index() {
  local file_size listed k
  if [[ ! -f $index_file || ! -r $index_file ]]; then
    fail "cannot read $index_file"
  fi
  file_size=$(stat -c %s -- "$index_file") || fail "cannot read $index_file"
  IFS= read -r -d '' index_text <"$index_file" || true
  local before_nul=${#index_text}
  index_text=${index_text%%"$end_marker"*}
  if ((before_nul < file_size && ${#index_text} == before_nul)); then
    fail "$index_file holds a NUL byte; edit it by hand"
  fi
  scan_at=0
  read_count
  listed=$course_count
  ((listed >= 0)) || listed=0
  ((listed <= most_courses)) || listed=$most_courses
  listed_names=()
  listed_files=()
  for ((k = 0; k < listed; k++)); do
    read_text_item
    listed_names+=("$text_item")
    read_text_item
    listed_files+=("$text_item")
  done
  pairs_end=$scan_at
}

# Sets encoded_item to value as an item the scanner gives back unchanged: bare when it can be,
# else between double quotes. Fails when neither form gives it back.
encode_item() {
  local what=$1 value=$2
  if [[ -z $value ]]; then
    fail "the $what is empty"
  fi
  if [[ $value == *[$'\r\n']* ]]; then
    fail "the $what holds a line end"
  fi
  if [[ $value == *"$end_marker"* ]]; then
    fail "the $what holds byte 26, which ends a text file for the game"
  fi
  if ((${#value} > longest_text)); then
    fail "the $what is longer than $longest_text bytes, more than the game reads"
  fi
  # Bare, an item would end at a comma, begin a quoted item with a quote, and lose its blanks
  # at either end.
  if [[ $value != *,* && $value != \"* && $value != \ * && $value != *\  ]]; then
    encoded_item=$value
  elif [[ $value != *\"* ]]; then
    encoded_item=\"$value\"
  else
    fail "the game cannot read back the $what: it holds a double quote, and a comma, a quote" \
      "first or a blank at an end that need quotes around it"
  fi
}

check_course_file_name() {
  local file=$1
  if [[ $file == */* ]]; then
    fail "the course file must be a file of the game directory, named without a directory: $file"
  fi
  if [[ $file != ?*.crs ]]; then
    fail "the course file must be named NAME.crs: $file"
  fi
  if [[ ! -f $game_dir/$file ]]; then
    fail "there is no course file $file in the game directory $game_dir"
  fi
}

# A listed file name is looked up in the game directory unless it names its own directory.
listed_path() {
  if [[ $1 == /* ]]; then
    printf '%s' "$1"
  else
    printf '%s' "$game_dir/$1"
  fi
}

refuse_listed_course() {
  local file=$1 name=$2 k
  for k in "${!listed_names[@]}"; do
    if [[ ${listed_names[k]} == "$name" ]]; then
      fail "a course named \"$name\" is already listed in $index_file"
    fi
    if [[ ${listed_files[k]} == "$file" ||
      $(listed_path "${listed_files[k]}") -ef $game_dir/$file ]]; then
      fail "$file is already listed in $index_file, as \"${listed_names[k]}\""
    fi
  done
  if ((${#listed_names[@]} >= most_courses)); then
    fail "$index_file already lists $most_courses courses, as many as the game shows"
  fi
}

# The new pair goes right behind the last listed one, and the count is raised in place; every other
# byte stays. The new index is written beside the old and renamed over it.
write_course_index() {
  local line=$1 separator=
  # The last item ran to the end of the file: the new line must begin a line of its own.
  if ((!item_closed && pairs_end == ${#index_text})); then
    separator=$'\r\n'
  fi
  pending_file=$(mktemp -- "$game_dir/$temporary_prefix$$-XXXXXX" 2>/dev/null) ||
    fail "cannot write in the game directory $game_dir"
  if ! {
    printf '%s%d%s%s%s' "${index_text:0:count_start}" $((${#listed_names[@]} + 1)) \
      "${index_text:count_end:pairs_end-count_end}" "$separator" "$line" &&
      tail -c +$((pairs_end + 1)) -- "$index_file"
  } >"$pending_file" || ! chmod --reference="$index_file" -- "$pending_file" ||
    ! mv -f -- "$pending_file" "$index_file"; then
    fail "cannot write $index_file"
  fi
  pending_file=
}

# kivomake-play --add FILE NAME
add_course() {
  if (($# != 2)); then
    printf '%s: --add takes a course file and a course name: --add NAME.crs "Course name"\n' \
      "$launcher_name" >&2
    exit 2
  fi
  local file=$1 name=$2 encoded_file encoded_name
  # Byte by byte: names are compared and measured as the game sees them.
  export LC_ALL=C
  enter_game_directory
  index_file=$game_dir/coarses.dat
  check_course_file_name "$file"
  encode_item "course file name" "$file"
  encoded_file=$encoded_item
  encode_item "course name" "$name"
  encoded_name=$encoded_item
  read_course_index
  refuse_listed_course "$file" "$name"
  write_course_index "$encoded_name,$encoded_file"$'\r\n'
  printf 'Added "%s" (%s) to %s\n' "$name" "$file" "$index_file"
}

# shellcheck shell=bash
# The main menu reached through a launcher on the headless host: the key script that shows it and
# the check of the screen it leaves. Sourced by the launcher test and the package test.

# Writes the key script to FILE: the title, then the main menu, shown with a screenshot to SHOT (a
# .png; its text dump goes beside it, as a .txt) and left with Esc.
# Usage: write_main_menu_keys FILE SHOT
write_main_menu_keys() {
  printf 'sync\npress Enter\nwait 40000\nshot %s\npress Esc\n' "$2" >"$1"
}

# Succeeds when the text dump DUMP shows the main menu. Sets menu_words to the words on it, blanks
# squeezed and lines joined; empty when there is no dump.
# Usage: main_menu_shown DUMP
main_menu_shown() {
  menu_words=
  if [[ -f $1 ]]; then
    menu_words=$(tr -s ' ' <"$1" | tr '\n' ' ')
  fi
  [[ $menu_words == *"Main Menu"*"Config"*"Begin"*"Keys"*"Quit"* ]]
}

# Commands as the pages show them, for the tests that type them (sourced):
#   page_commands PAGE REGEX   every command of PAGE that starts with REGEX, in the page's order, one a
#                              line, from where it starts (a label before it is left out) to the end
#                              of its line
#   page_shell_lines PAGE      every line of PAGE's ```sh blocks, in the page's order
#   type_commands DIR PAGE REGEX...
#                              for each REGEX in turn, runs those commands with bash in DIR, echoing
#                              each; fails, naming the command, at the first that fails, or if a
#                              REGEX finds none
page_commands() {
  grep -oE "(^|[[:space:]])$2.*" "$1" | sed -E 's/^[[:space:]]+//'
}

page_shell_lines() {
  awk '/^```sh/ { code = 1; next } code && /^```/ { code = 0 } code' "$1"
}

type_commands() {
  local dir=$1 page=$2 regex commands command log
  shift 2
  log=$(mktemp)
  for regex in "$@"; do
    commands=$(page_commands "$page" "$regex")
    [ -n "$commands" ] || { rm -f "$log"; echo "FAILED: $(basename "$page") shows no command matching '$regex'"; return 1; }
    while IFS= read -r command; do
      echo "$(basename "$page")\$ $command"
      if ! (cd "$dir" && bash -euo pipefail -c "$command") > "$log" 2>&1; then
        cat "$log"
        rm -f "$log"
        echo "FAILED: as typed from $(basename "$page") in $dir: $command"
        return 1
      fi
    done <<< "$commands"
  done
  rm -f "$log"
}

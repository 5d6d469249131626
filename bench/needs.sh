# What a bench script needs before it runs, each missing one named with how
# to get it (exit status 2). Sourced by the bench scripts.

# needs_built PROGRAM...: each built.
needs_built() {
  local program
  for program; do
    [ -x "$program" ] || { echo "no $program: build first (scripts/build)"; exit 2; }
  done
}

# needs_tools TOOL...: each on the PATH (or at the path given).
needs_tools() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || { echo "missing $tool: scripts/deps --test"; exit 2; }
  done
}

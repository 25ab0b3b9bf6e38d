#!/usr/bin/env bash
# The host guide's hardening commands, typed as the guide shows them in the kit's folder, and what
# each must show there for every architecture (the guide shows x64; x86/ and arm64/ are typed the
# same way): Control Flow Guard, KERNEL32 alone, a checksum; the load configuration's cookie,
# DependentLoadFlags and CFG data, the CET mark on x86 and x64, the PDB named without a path; a PDB
# with public symbols.
#   hardening_commands_test.sh SOURCE_DIR KIT
set -uo pipefail
source_dir=$1 kit=$2
guide=$source_dir/docs/host-guide.md
source "$source_dir/tests/common/page_commands.sh"
fail() { echo "FAILED: $*"; exit 1; }

# shows ARCH REGEX TEXT...: the guide's command starting with REGEX, for ARCH, in the kit's folder,
# must succeed and print every TEXT; its output is left in $output.
shows() {
  local arch=$1 regex=$2 command text
  shift 2
  command=$(page_commands "$guide" "$regex")
  [ "$(wc -l <<< "$command")" = 1 ] && [ -n "$command" ] || fail "the guide shows no single '$regex' command"
  command=${command//x64\//$arch/}
  echo "host-guide.md\$ $command"
  output=$(cd "$kit" && bash -euo pipefail -c "$command" 2>&1) || { echo "$output"; fail "$command"; }
  for text in "$@"; do
    grep -qF -- "$text" <<< "$output" || { echo "$output"; fail "$command shows no '$text'"; }
  done
}

for arch in x86 x64 arm64; do
  shows $arch 'llvm-objdump -p ' GUARD_CF NX_COMPAT DYNAMIC_BASE 'DLL Name: KERNEL32.dll'
  grep -q 'DLL Name: USER32' <<< "$output" && fail "the $arch DLL imports USER32"
  grep -qE '^CheckSum +0+$' <<< "$output" && fail "the $arch DLL has no checksum"
  cet=()
  [ $arch = arm64 ] || cet=(CET_COMPAT)
  shows $arch 'llvm-readobj --coff-load-config' 'DependentLoadFlags: 0x800' 'PDBFileName: Plugin.pdb' "${cet[@]}"
  # "GuardFlags: 0x500" from LLVM 14, "GuardFlags [ (0x10500)" and the flags' names from LLVM 19.
  flags=$(grep -oE 'GuardFlags(: | \[ \()0x[0-9A-Fa-f]+' <<< "$output" | grep -oE '0x[0-9A-Fa-f]+$')
  [ -n "$flags" ] && (((flags & 0x500) == 0x500)) ||
    fail "the $arch DLL's GuardFlags ('$flags') lack CF_INSTRUMENTED and CF_FUNCTION_TABLE_PRESENT"
  shows $arch 'llvm-pdbutil dump' 'Has Publics: true' 'GUID: {'
done
echo "every hardening command of the guide shows its marks for x86, x64 and arm64"

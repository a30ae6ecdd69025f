#!/bin/bash
# Installs the Debian packages the project uses, when some are missing.
#   tools/setup.sh build   what the build needs (tools/build.sh runs this)
#   tools/setup.sh test    that, and what the tests add (tools/test.sh runs this)
# As root it installs them. Otherwise it says which step each missing package blocks and
# prints the command to run; a missing build package stops here, a missing test package
# only leaves the tests that need it skipped.
set -euo pipefail

# package|what it is used for
build_packages=(
  "cmake|configuring every build"
  "ninja-build|the presets' generator"
  "gcc|the Linux deliverables (and the start of every configure)"
  "g++|the Linux deliverables"
  "python3|the build's own tools"
  "python3-pyelftools|moving debug information apart and checking the Linux wheels"
  "python3-wheel|packing the wheels"
  "python3-pefile|checking the Windows deliverables and their wheels"
  "python3-packaging|reading the wheel and sdist file names back when checking them"
  "gcc-mingw-w64-x86-64|the Windows deliverables"
  "g++-mingw-w64-x86-64|the Windows deliverables"
  "binutils-mingw-w64-x86-64|the Windows deliverables"
)
test_packages=(
  "libgtest-dev|the GoogleTest unit tests (support.pyVV.<Suite>.<Test>, module.version_text)"
  "valgrind|the memcheck tests (*valgrind*)"
  "python3.11-dbg|the debug-interpreter tests (-L debug_interpreter)"
  "wine64|the Windows load tests (deliverables.pyVV.wine_load)"
  "twine|wheels.twine_check"
  "python3-build|source_build.python_build (the standard front end)"
  "python3-installer|source_build.python_build (the standard installer)"
  "patchelf|wheels.checker (a library given an extra needed library)"
  "clang-format|lint.clang_format"
  "flake8|lint.flake8"
)

step="${1:-test}"
case "$step" in
  build) wanted=("${build_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

missing=()
blocks_build=0
for entry in "${wanted[@]}"; do
  package="${entry%%|*}"
  if ! installed "$package"; then
    missing+=("$package")
    for b in "${build_packages[@]}"; do
      [ "$b" = "$entry" ] && blocks_build=1
    done
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
  exit 0
fi

echo "Missing Debian packages, and what each is needed for:" >&2
for entry in "${wanted[@]}"; do
  package="${entry%%|*}"
  if ! installed "$package"; then
    echo "  $package: ${entry#*|}" >&2
  fi
done
echo "Install them with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
if [ "$blocks_build" -eq 1 ]; then
  echo "Stopping: the build cannot start without the build packages among them." >&2
  exit 1
fi
echo "Going on: the tests that need them are reported as skipped." >&2

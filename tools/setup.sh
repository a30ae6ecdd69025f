#!/bin/bash
# Installs the Debian packages the project uses, when some are missing.
#   tools/setup.sh build   what the build needs (tools/build.sh runs this)
#   tools/setup.sh test    that, and what the tests add (tools/test.sh runs this)
#   tools/setup.sh list    prints the table below: set, package, programs, what it is for
# As root it installs them; otherwise it names each missing package with what it is for,
# prints the apt-get line to run and stops before anything is built. Afterwards every
# program the table names is looked up by name, so that a step never starts without one.
set -euo pipefail

# set|package|programs the project runs from it|what it is used for. The one mapping from a
# program to its package: the toolchain records (tools/qorvix_tools/plan/toolchains.py) and
# every message about a missing program read it (tools/qorvix_tools/tables/setup_packages.py).
packages=(
  "build|apt|apt-get apt-cache|installing these packages; reading Debian testing's suite for the interpreter root"
  "build|gpgv|gpgv|apt's check of the suite's signature"
  "build|debian-archive-keyring||the keys that sign Debian's suites, testing's too"
  "build|dpkg|dpkg-query dpkg-deb|finding what is installed; unpacking the interpreter root's packages"
  "build|patchelf|patchelf|pointing the interpreter root's executables at its own loader and libraries"
  "build|cmake|cmake ctest|configuring every build, and running the tests"
  "build|ninja-build|ninja|the presets' generator"
  "build|make|make|the source build's generator where Ninja is missing"
  "build|gcc|gcc cc|the Linux deliverables, the interpreter root's launchers (and the start of every configure)"
  "build|g++|g++ c++|the Linux deliverables"
  "build|libc6-dev||the C library's headers and start files for the launchers and test programs"
  "build|binutils|objcopy strip|moving debug information apart"
  "build|git|git|the sdist's file list and the wheels' timestamps"
  "build|python3|python3|the build's own tools"
  "build|python3-pyelftools||moving debug information apart and checking the Linux wheels"
  "build|python3-packaging||reading the wheels' and the sdist's names and tags back when checking them"
  "build|python3-pefile||checking the Windows deliverables and their wheels"
  "build|gcc-mingw-w64-x86-64|x86_64-w64-mingw32-gcc|the Windows deliverables"
  "build|g++-mingw-w64-x86-64|x86_64-w64-mingw32-g++|the Windows deliverables"
  "build|binutils-mingw-w64-x86-64|x86_64-w64-mingw32-dlltool x86_64-w64-mingw32-objcopy|the Windows deliverables"
  "build|gcc-aarch64-linux-gnu|aarch64-linux-gnu-gcc|the Linux aarch64 deliverables (cmake/toolchains/linux-aarch64.cmake) and the ELF checks' aarch64 fixtures"
  "build|g++-aarch64-linux-gnu|aarch64-linux-gnu-g++|the Linux aarch64 deliverables"
  "build|binutils-aarch64-linux-gnu|aarch64-linux-gnu-objcopy|the Linux aarch64 deliverables"
  "build|qemu-user-static|qemu-aarch64-static|running aarch64 programs here: the aarch64 interpreter roots' interpreters and the toolchain's emulator (deliverables.pyVV.aarch64.stub_load)"
  "build|gcc-i686-linux-gnu|i686-linux-gnu-gcc|the Linux i686 deliverables (cmake/toolchains/linux-i686.cmake) and the ELF checks' i686 fixtures"
  "build|g++-i686-linux-gnu|i686-linux-gnu-g++|the Linux i686 deliverables"
  "build|binutils-i686-linux-gnu|i686-linux-gnu-objcopy|the Linux i686 deliverables"
  "build|libc6-i386-cross|/usr/i686-linux-gnu/lib/ld-linux.so.2|the i686 C library the i686 deliverables link with, and its loader, which runs i686 programs here"
  "build|gcc-mingw-w64-i686|i686-w64-mingw32-gcc|the Windows x86 deliverables (cmake/toolchains/windows-x86.cmake)"
  "build|g++-mingw-w64-i686|i686-w64-mingw32-g++|the Windows x86 deliverables"
  "build|binutils-mingw-w64-i686|i686-w64-mingw32-dlltool i686-w64-mingw32-objcopy|the Windows x86 deliverables"
  "test|libgtest-dev||the GoogleTest unit tests (support.pyVV.<Suite>.<Test>, module.version_text)"
  "test|valgrind|valgrind|the memcheck tests (*valgrind*)"
  "test|python3.11-dbg|python3.11-dbg|the debug-interpreter tests (-L debug_interpreter)"
  "test|wine|wine|the Windows load tests (deliverables.pyVV.wine_load)"
  "test|wine64|wineserver|the Windows load tests (deliverables.pyVV.wine_load)"
  "test|wine32:i386|/usr/lib/wine/wine|Wine's 32-bit half, for the Windows x86 load tests (deliverables.pyVV.x86.wine_load); an i386 package, which needs the multiarch step dpkg --add-architecture i386"
  "test|twine|twine|wheels.twine_check"
  "test|python3-build||source_build.python_build (the standard front end)"
  "test|python3-installer||source_build.python_build (the standard installer)"
  "test|clang-format|clang-format clang-format-14|lint.clang_format"
  "test|flake8|flake8|lint.flake8"
  "test|shellcheck|shellcheck|lint.shellcheck"
  "test|codespell|codespell|lint.codespell"
  "test|cmake-format|cmake-format|lint.cmake_format"
)

step="${1:-test}"
case "$step" in
  build) sets=" build " ;;
  test) sets=" build test " ;;
  list)
    for entry in "${packages[@]}"; do
      IFS='|' read -r set package programs purpose <<<"$entry"
      printf '%s\t%s\t%s\t%s\n' "$set" "$package" "$programs" "$purpose"
    done
    exit 0 ;;
  *) echo "usage: $0 [build|test|list]" >&2; exit 2 ;;
esac

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

wanted=()
for entry in "${packages[@]}"; do
  [[ "$sets" == *" ${entry%%|*} "* ]] && wanted+=("$entry")
done

missing=()
for entry in "${wanted[@]}"; do
  IFS='|' read -r set package programs purpose <<<"$entry"
  installed "$package" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Missing Debian packages for tools/setup.sh $step, and what each is needed for:" >&2
  for entry in "${wanted[@]}"; do
    IFS='|' read -r set package programs purpose <<<"$entry"
    installed "$package" || echo "  $package: $purpose" >&2
  done
  if [ "$(id -u)" -ne 0 ]; then
    foreign=$(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\(.*\)$/\1/p' | sort -u | tr '\n' ' ')
    [ -z "$foreign" ] || echo "First add their architectures: $(for a in $foreign; do printf 'sudo dpkg --add-architecture %s && ' "$a"; done | sed 's/ && $//')" >&2
    echo "Install them with: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    echo "Stopping: nothing is built without them." >&2
    exit 1
  fi
  # A package of another architecture (name:arch) is found only once dpkg takes that
  # architecture, before the lists are read.
  for package in "${missing[@]}"; do
    if [[ "$package" == *:* ]] && ! dpkg --print-foreign-architectures | grep -qx "${package##*:}"; then
      echo "Adding the architecture ${package##*:} for $package: dpkg --add-architecture ${package##*:}" >&2
      dpkg --add-architecture "${package##*:}"
    fi
  done
  echo "Installing them: apt-get update && apt-get install -y ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  if ! apt-get update -qq; then
    echo "error: apt-get update failed: Debian's archive cannot be reached (offline?) or its lists cannot be read." >&2
    echo "Wanted: ${missing[*]}. Connect to the network and run the command again." >&2
    exit 1
  fi
  if ! apt-get install -y -qq "${missing[@]}"; then
    echo "error: apt-get install -y ${missing[*]} failed (see above)." >&2
    exit 1
  fi
fi

# Every program the steps run, by name: a package that is installed but broken, or a
# program moved elsewhere, stops here instead of in the middle of a step.
absent=()
for entry in "${wanted[@]}"; do
  IFS='|' read -r set package programs purpose <<<"$entry"
  for program in $programs; do
    command -v "$program" >/dev/null || absent+=("$program (package $package: $purpose)")
  done
done
if [ ${#absent[@]} -gt 0 ]; then
  echo "error: these programs are not on PATH although their packages are installed:" >&2
  printf '  %s\n' "${absent[@]}" >&2
  echo "Reinstall them with: apt-get install --reinstall -y $(printf '%s\n' "${absent[@]}" | sed 's/.*(package \([^:]*\):.*/\1/' | sort -u | tr '\n' ' ')" >&2
  exit 1
fi

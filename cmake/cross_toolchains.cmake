# The toolchain of every platform and architecture, as the plan's toolchain records hold it
# (tools/qorvix_tools/plan/toolchains.py reads cmake/toolchains/<platform>-<architecture>.cmake,
# looks its tools up and reports a missing one with its package, from tools/setup.sh's
# table). x86-64 Linux is this build's own compiler. Sets, with <ARCH> a Linux architecture
# of targets/machines.tsv (QORVIX_ARCHITECTURES) in capitals (X86_64, AARCH64, I686):
#   QORVIX_TOOLCHAIN_<ARCH>_CC, _CXX, _OBJCOPY  the full paths of its tools (empty if missing)
#   QORVIX_TOOLCHAIN_<ARCH>_EMULATOR            how to run one of its programs here (a list;
#                                               empty for x86-64, which runs them itself)
#   QORVIX_TOOLCHAIN_<ARCH>_MISSING             "missing TOOL... (apt-get install -y PKG...)",
#                                               empty when the toolchain is complete
#   QORVIX_TOOLCHAIN_<ARCH>_FILE                its toolchain file (empty for x86-64)
# and for Windows QORVIX_MINGW_CC, _CXX, _OBJCOPY, _DLLTOOL and QORVIX_WINDOWS_TOOLCHAIN_MISSING.

# Sets <prefix>_<FIELD> in the caller for the plan's toolchain record NAME.
function(_qorvix_toolchain_record name prefix)
  foreach(pair IN ITEMS c_compiler|CC cxx_compiler|CXX objcopy|OBJCOPY dlltool|DLLTOOL emulator|EMULATOR file|FILE)
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 field)
    list(GET pair 1 suffix)
    qorvix_plan_get(value toolchains ${name} ${field})
    set(${prefix}_${suffix} "${value}" PARENT_SCOPE)
  endforeach()
  qorvix_plan_get(reason toolchains ${name} status reason)
  set(missing "")
  if(reason)
    qorvix_plan_get(fix toolchains ${name} status fix)
    set(missing "${reason} (${fix})")
  endif()
  set(${prefix}_MISSING "${missing}" PARENT_SCOPE)
endfunction()

foreach(_architecture IN LISTS QORVIX_ARCHITECTURES)
  string(TOUPPER "${_architecture}" _upper)
  _qorvix_toolchain_record(${_architecture} QORVIX_TOOLCHAIN_${_upper})
  if(QORVIX_TOOLCHAIN_${_upper}_MISSING)
    message(STATUS "Linux ${_architecture} cross toolchain: ${QORVIX_TOOLCHAIN_${_upper}_MISSING}")
  endif()
endforeach()

_qorvix_toolchain_record(windows _qorvix_windows)
foreach(_tool IN ITEMS CC CXX OBJCOPY DLLTOOL)
  set(QORVIX_MINGW_${_tool} "${_qorvix_windows_${_tool}}")
endforeach()
set(QORVIX_WINDOWS_TOOLCHAIN_MISSING "${_qorvix_windows_MISSING}")
if(QORVIX_WINDOWS_TOOLCHAIN_MISSING)
  message(STATUS "Windows cross toolchain: ${QORVIX_WINDOWS_TOOLCHAIN_MISSING}")
endif()

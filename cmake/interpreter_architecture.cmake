# Which architecture an interpreter is of, read from its extension suffix, whose last part is
# the machine's multiarch triplet (.cpython-313-aarch64-linux-gnu.so): a build folder fed an
# interpreter of another architecture than its target's stops, naming both.

# Sets OUT to the architecture whose triplet ends SUFFIX, or to "an unknown architecture".
function(qorvix_suffix_architecture suffix out)
  foreach(architecture IN LISTS QORVIX_ARCHITECTURES)
    string(REGEX REPLACE "[.+]" "\\\\\\0" triplet "${QORVIX_MACHINE_${architecture}_TRIPLET}")
    if(suffix MATCHES "-${triplet}\\.so$")
      set(${out} "${architecture}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "an unknown architecture" PARENT_SCOPE)
endfunction()

# Stops the configure step when the interpreter EXE, whose extension suffix is FOUND, does not
# have the suffix of target ID, naming the target's architecture and the interpreter's; a
# further argument says what the interpreter was wanted for.
function(qorvix_check_interpreter_suffix id exe found)
  set(wanted_for "")
  if(ARGN)
    set(wanted_for " (${ARGN})")
  endif()
  set(wanted "${QORVIX_TARGET_${id}_SUFFIX}")
  if(found STREQUAL wanted)
    return()
  endif()
  qorvix_suffix_architecture("${found}" found_architecture)
  set(architecture "${QORVIX_TARGET_${id}_ARCH}")
  message(
    FATAL_ERROR
      "CPython ${QORVIX_TARGET_${id}_VERSION} at ${exe} uses the extension suffix '${found}' "
      "(${found_architecture}), but the target table says '${wanted}' for ${id} (${architecture})${wanted_for}: "
      "name an interpreter of ${architecture} for it, or build the target of ${found_architecture}")
endfunction()

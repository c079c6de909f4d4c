# Checks the symbols of one matrix module object: it defines exactly its
# documented routines (helpers are static) and takes from outside only
# its host's routines, its expected LAPACK or sibling routines and the C
# library; nothing from a C++ runtime.
#   cmake -DNM=nm -DOBJECT=x.o -DDEFINES=a,b -DEXTERNALS=c,d -P check_symbols.cmake
set(libc
  calloc free malloc realloc memcpy memmove memset strlen strcmp strtol
  __errno_location getline fopen fclose ferror fputs fwrite fprintf printf
  snprintf putc putchar puts stdout stderr sqrt __stack_chk_fail
  __printf_chk __fprintf_chk __snprintf_chk __memcpy_chk __memmove_chk
  __memset_chk)

# lists come comma-separated from the command line
string(REPLACE "," ";" DEFINES "${DEFINES}")
string(REPLACE "," ";" EXTERNALS "${EXTERNALS}")

foreach(obj ${OBJECT})
  execute_process(COMMAND ${NM} -u ${obj} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${obj}")
  endif()
  execute_process(COMMAND ${NM} -g --defined-only ${obj} OUTPUT_VARIABLE defined)

  string(REGEX MATCHALL "[^ \n]+\n" lines "${undefined}")
  foreach(line ${lines})
    string(STRIP "${line}" sym)
    if(sym STREQUAL "U")
      continue()
    endif()
    # sanitizer instrumentation of the sanitizer builds
    if(sym MATCHES "^__(asan|ubsan|sanitizer|lsan)")
      continue()
    endif()
    if(sym MATCHES "^(_Z|__cxa|__gxx)")
      message(FATAL_ERROR "${obj} needs the C++ runtime: ${sym}")
    endif()
    list(FIND EXTERNALS ${sym} ext)
    list(FIND libc ${sym} lib)
    if(ext EQUAL -1 AND lib EQUAL -1)
      message(FATAL_ERROR "${obj} takes an unexpected symbol: ${sym}")
    endif()
  endforeach()

  string(REGEX MATCHALL "[^\n]+" lines "${defined}")
  set(seen "")
  foreach(line ${lines})
    string(REGEX REPLACE "^.* " "" sym "${line}")
    if(sym MATCHES "^__")
      continue()
    endif()
    list(FIND DEFINES ${sym} def)
    if(def EQUAL -1)
      message(FATAL_ERROR "${obj} exports an undocumented symbol: ${sym}")
    endif()
    list(APPEND seen ${sym})
  endforeach()
  foreach(sym ${DEFINES})
    list(FIND seen ${sym} found)
    if(found EQUAL -1)
      message(FATAL_ERROR "${obj} does not define ${sym}")
    endif()
  endforeach()
endforeach()
message(STATUS "symbols of ${OBJECT}: as expected")

# The exception check against small trees of its own: each line it must
# refuse fails the check and is named in its output; the lines it must take
# (the words in comments, in strings, inside other names) pass.
#   cmake -DCHECK=<no_exceptions.cmake> -DWORK=<scratch folder> -P no_exceptions_selftest.cmake
cmake_minimum_required(VERSION 3.20)
set(cases
    "  throw Fault()\\;|refused"
    "  try {|refused"
    "  } catch (...) {|refused"
    "void f() { try { g()\\; } catch (int) {} }|refused"
    "  x = y\\; // catch it later|passes"
    "  Show(\"try again\")\\;|passes"
    "  const int retry = tryCount + catches\\;|passes")
set(failures 0)
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 line)
  list(GET fields 1 expected)
  math(EXPR n "${n} + 1")
  set(tree ${WORK}/tree${n})
  file(REMOVE_RECURSE ${tree})
  file(WRITE ${tree}/engine/y.cpp "#include \"engine/y.h\"\n${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -DFOLDERS=engine -P ${CHECK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(FIND "${out}" "engine/y.cpp:2:" named)
  if(expected STREQUAL "refused" AND (result EQUAL 0 OR named EQUAL -1))
    message("not refused: ${line}\n${out}")
    math(EXPR failures "${failures} + 1")
  elseif(expected STREQUAL "passes" AND NOT result EQUAL 0)
    message("refused: ${line}\n${out}")
    math(EXPR failures "${failures} + 1")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${n} cases wrong")
endif()
message("${n} cases as expected")

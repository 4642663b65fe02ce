# Time limits of the tests, for slow machines: EXTRACTOR_TIMEOUT_SCALE in
# the environment when the build is configured (scripts/test.sh configures
# it each time) multiplies every CTest limit, and it reaches the tests
# themselves as the same value, so that the Wine tests' waits and the
# builder tests' waits grow with the limits around them.  A positive decimal
# number such as 3 or 2.5; 1 when unset.
set(EXTRACTOR_TIMEOUT_SCALE "$ENV{EXTRACTOR_TIMEOUT_SCALE}")
if(EXTRACTOR_TIMEOUT_SCALE STREQUAL "")
  set(EXTRACTOR_TIMEOUT_SCALE 1)
endif()
if(NOT EXTRACTOR_TIMEOUT_SCALE MATCHES "^([0-9]+)(\\.([0-9]*))?$")
  message(FATAL_ERROR "EXTRACTOR_TIMEOUT_SCALE must be a positive number such as 3 or 2.5, "
                      "not '${EXTRACTOR_TIMEOUT_SCALE}'")
endif()
# The scale in thousandths, rounded up.
set(_whole "${CMAKE_MATCH_1}")
set(_fraction "${CMAKE_MATCH_3}000")
string(SUBSTRING "${_fraction}" 0 3 _thousandths)
string(SUBSTRING "${_fraction}" 3 -1 _rest)
string(REGEX REPLACE "^0+" "" _whole "${_whole}")
string(REGEX REPLACE "^0+" "" _thousandths "${_thousandths}")
if(_whole STREQUAL "")
  set(_whole 0)
endif()
if(_thousandths STREQUAL "")
  set(_thousandths 0)
endif()
math(EXPR EXTRACTOR_TIMEOUT_MILLE "${_whole} * 1000 + ${_thousandths}")
if(_rest MATCHES "[1-9]")
  math(EXPR EXTRACTOR_TIMEOUT_MILLE "${EXTRACTOR_TIMEOUT_MILLE} + 1")
endif()
if(EXTRACTOR_TIMEOUT_MILLE EQUAL 0)
  message(FATAL_ERROR "EXTRACTOR_TIMEOUT_SCALE must be more than 0, not '${EXTRACTOR_TIMEOUT_SCALE}'")
endif()
if(NOT EXTRACTOR_TIMEOUT_MILLE EQUAL 1000)
  message(STATUS "Test time limits scaled by ${EXTRACTOR_TIMEOUT_SCALE}")
endif()

# scaled_timeout(VAR SECONDS): VAR is SECONDS times the scale, rounded up.
function(scaled_timeout var seconds)
  math(EXPR scaled "(${seconds} * ${EXTRACTOR_TIMEOUT_MILLE} + 999) / 1000")
  set(${var} ${scaled} PARENT_SCOPE)
endfunction()

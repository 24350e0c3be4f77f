# The helpers that the tests and the benchmarks share, defined once for
# whichever of the two folders comes first: vorbik_test_support (argument
# vectors, paused processes, waits, pseudo-terminals, /proc, temporary
# folders) and, with the desktop, vorbik_test_xreader (what they read of an
# X server).
include_guard(GLOBAL)

add_library(vorbik_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support.cpp)
target_include_directories(vorbik_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})

if(VORBIK_HAS_DESKTOP)
  add_library(vorbik_test_xreader STATIC ${CMAKE_CURRENT_LIST_DIR}/xreader.cpp)
  target_include_directories(vorbik_test_xreader PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(vorbik_test_xreader PUBLIC PkgConfig::XCB)
endif()

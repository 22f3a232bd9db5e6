# stowline_library(<target> [QT] DEPS <targets...>)
# Every .cpp in the calling folder (not in sub-folders) belongs to the library.
function(stowline_library target)
  cmake_parse_arguments(ARG "QT" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    if(ARG_QT)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# stowline_test_dir(<name> DEPS <targets...>): every *_test.cpp of the calling
# folder is built into one executable tests_<name>, its cases found by ctest.
function(stowline_test_dir name)
  cmake_parse_arguments(ARG "QT" "TIMEOUT" "DEPS;EXTRA;WINDOWS_EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(WIN32)
    foreach(ex IN LISTS ARG_WINDOWS_EXCLUDE)
      list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
    endforeach()
  endif()
  if(NOT srcs)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(tests_${name} ${srcs} ${ARG_EXTRA})
  target_link_libraries(tests_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(tests_${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(tests_${name} PRIVATE
    STOWLINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    STOWLINE_PROGRAM_DIR="${STOWLINE_PROGRAM_DIR}")
  if(ARG_QT)
    set_target_properties(tests_${name} PROPERTIES AUTOMOC ON)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # One wine start per suite: ctest runs the executable through
    # CMAKE_CROSSCOMPILING_EMULATOR in the build's own wine prefix.
    add_test(NAME windows.${name} COMMAND tests_${name})
    set_tests_properties(windows.${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "WINEPREFIX=${STOWLINE_WINEPREFIX};WINEDEBUG=-all")
  else()
    gtest_discover_tests(tests_${name}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# stowline_split_debug(<target>): the Windows executable stripped, its symbols
# and debug data kept beside the build in debug/<name>.debug, which the
# stripped file names (a debugger finds them there).
function(stowline_split_debug target)
  set(debug_dir ${CMAKE_BINARY_DIR}/debug)
  file(MAKE_DIRECTORY ${debug_dir})
  set(debug_file ${debug_dir}/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug_file}
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug_file} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

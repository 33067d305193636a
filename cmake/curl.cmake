# libcurl as the target qm_curl: the system library natively
# (libcurl4-openssl-dev), a static Schannel build from Debian's curl sources
# in the windows tree (scripts/setup.d/30-curl, built on the spot when missing).
set(QM_CURL_VERSION 7.88.1)
add_library(qm_curl INTERFACE)
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(dir ${QM_DEPS_DIR}/curl-${QM_CURL_VERSION}-windows)
  if(NOT EXISTS ${dir}/.qm-done)
    message(STATUS "libcurl: building it with scripts/setup.d/30-curl")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env QM_DEPS_DIR=${QM_DEPS_DIR}
                            ${CMAKE_SOURCE_DIR}/scripts/setup.d/30-curl RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "libcurl could not be built (scripts/setup.d/30-curl)")
    endif()
  endif()
  target_include_directories(qm_curl SYSTEM INTERFACE ${dir}/prefix/include)
  target_compile_definitions(qm_curl INTERFACE CURL_STATICLIB)
  target_link_libraries(qm_curl INTERFACE ${dir}/prefix/lib/libcurl.a /usr/x86_64-w64-mingw32/lib/libz.a
                        ws2_32 crypt32 secur32 bcrypt advapi32)
else()
  find_package(CURL 7.88 REQUIRED)
  target_link_libraries(qm_curl INTERFACE CURL::libcurl)
endif()

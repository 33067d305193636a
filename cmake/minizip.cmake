# minizip (zlib's contrib), fetched by scripts/setup.d/40-minizip: the target
# qm_minizip reads zip archives with the tree's own zlib.
set(_qm_minizip_dir ${QM_DEPS_DIR}/minizip-1.2.13)
if(NOT EXISTS ${_qm_minizip_dir}/.qm-source-ok)
  message(STATUS "minizip: fetching it with scripts/setup.d/40-minizip")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QM_DEPS_DIR=${QM_DEPS_DIR}
                          ${CMAKE_SOURCE_DIR}/scripts/setup.d/40-minizip RESULT_VARIABLE _qm_minizip_rc)
  if(NOT _qm_minizip_rc EQUAL 0)
    message(FATAL_ERROR "minizip could not be fetched (scripts/setup.d/40-minizip)")
  endif()
endif()
add_library(qm_minizip STATIC ${_qm_minizip_dir}/ioapi.c ${_qm_minizip_dir}/unzip.c)
target_include_directories(qm_minizip SYSTEM PUBLIC ${_qm_minizip_dir})
# No encrypted entries are read; the file functions are the caller's.
target_compile_definitions(qm_minizip PRIVATE NOUNCRYPT)
target_compile_options(qm_minizip PRIVATE -w)
if(QM_WINDOWS)
  # libz-mingw-w64-dev's static zlib from the cross sysroot.
  target_link_libraries(qm_minizip PUBLIC z)
else()
  find_package(ZLIB REQUIRED)
  target_link_libraries(qm_minizip PUBLIC ZLIB::ZLIB)
endif()

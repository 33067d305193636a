# libdeflate (static), built by scripts/setup.d/40-libdeflate under
# ${QM_DEPS_DIR}: the target qm_libdeflate carries its header and library for
# the tree being configured. A missing build is made on the spot.
set(QM_LIBDEFLATE_VERSION 1.14)
if(QM_WINDOWS)
  set(_qm_deflate_variant windows)
else()
  set(_qm_deflate_variant native)
endif()
set(_qm_deflate_dir ${QM_DEPS_DIR}/libdeflate-${QM_LIBDEFLATE_VERSION}-${_qm_deflate_variant})
if(NOT EXISTS ${_qm_deflate_dir}/.qm-done)
  message(STATUS "libdeflate ${_qm_deflate_variant}: building it with scripts/setup.d/40-libdeflate")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QM_DEPS_DIR=${QM_DEPS_DIR}
                          ${CMAKE_SOURCE_DIR}/scripts/setup.d/40-libdeflate ${_qm_deflate_variant}
                  RESULT_VARIABLE _qm_deflate_rc)
  if(NOT _qm_deflate_rc EQUAL 0)
    message(FATAL_ERROR "libdeflate ${_qm_deflate_variant} could not be built (scripts/setup.d/40-libdeflate)")
  endif()
endif()
add_library(qm_libdeflate INTERFACE)
target_include_directories(qm_libdeflate SYSTEM INTERFACE ${_qm_deflate_dir}/prefix/include)
target_link_libraries(qm_libdeflate INTERFACE ${_qm_deflate_dir}/prefix/lib/libdeflate.a)

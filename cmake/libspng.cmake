# libspng (static) on zlib, built by scripts/setup.d/41-libspng under
# ${QM_DEPS_DIR}: the target qm_libspng carries its header, library and zlib
# for the tree being configured (zlib1g-dev natively, libz-mingw-w64-dev for
# windows). A missing build is made on the spot.
set(QM_LIBSPNG_VERSION 0.7.3)
if(QM_WINDOWS)
  set(_qm_spng_variant windows)
else()
  set(_qm_spng_variant native)
endif()
set(_qm_spng_dir ${QM_DEPS_DIR}/libspng-${QM_LIBSPNG_VERSION}-${_qm_spng_variant})
if(NOT EXISTS ${_qm_spng_dir}/.qm-done)
  message(STATUS "libspng ${_qm_spng_variant}: building it with scripts/setup.d/41-libspng")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QM_DEPS_DIR=${QM_DEPS_DIR}
                          ${CMAKE_SOURCE_DIR}/scripts/setup.d/41-libspng ${_qm_spng_variant}
                  RESULT_VARIABLE _qm_spng_rc)
  if(NOT _qm_spng_rc EQUAL 0)
    message(FATAL_ERROR "libspng ${_qm_spng_variant} could not be built (scripts/setup.d/41-libspng)")
  endif()
endif()
add_library(qm_libspng INTERFACE)
target_include_directories(qm_libspng SYSTEM INTERFACE ${_qm_spng_dir}/prefix/include)
target_compile_definitions(qm_libspng INTERFACE SPNG_STATIC)
if(QM_WINDOWS)
  target_link_libraries(qm_libspng INTERFACE ${_qm_spng_dir}/prefix/lib/libspng.a /usr/x86_64-w64-mingw32/lib/libz.a)
else()
  find_package(ZLIB REQUIRED)
  target_link_libraries(qm_libspng INTERFACE ${_qm_spng_dir}/prefix/lib/libspng.a ZLIB::ZLIB m)
endif()

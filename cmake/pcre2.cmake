# PCRE2 (8-bit, static, JIT), built by scripts/setup.d/20-pcre2 under
# ${QM_DEPS_DIR}: the target qm_pcre2 carries its header and library for the
# tree being configured. A missing build is made on the spot.
set(QM_PCRE2_VERSION 10.42)
if(QM_WINDOWS)
  set(_qm_pcre2_variant windows)
else()
  set(_qm_pcre2_variant native)
endif()
set(_qm_pcre2_dir ${QM_DEPS_DIR}/pcre2-${QM_PCRE2_VERSION}-${_qm_pcre2_variant})
if(NOT EXISTS ${_qm_pcre2_dir}/.qm-done)
  message(STATUS "pcre2 ${_qm_pcre2_variant}: building it with scripts/setup.d/20-pcre2")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QM_DEPS_DIR=${QM_DEPS_DIR}
            ${CMAKE_SOURCE_DIR}/scripts/setup.d/20-pcre2 ${_qm_pcre2_variant}
    RESULT_VARIABLE _qm_pcre2_rc)
  if(NOT _qm_pcre2_rc EQUAL 0)
    message(FATAL_ERROR "pcre2 ${_qm_pcre2_variant} could not be built (scripts/setup.d/20-pcre2)")
  endif()
endif()
add_library(qm_pcre2 INTERFACE)
target_include_directories(qm_pcre2 SYSTEM INTERFACE ${_qm_pcre2_dir}/prefix/include)
target_compile_definitions(qm_pcre2 INTERFACE PCRE2_STATIC PCRE2_CODE_UNIT_WIDTH=8)
target_link_libraries(qm_pcre2 INTERFACE ${_qm_pcre2_dir}/prefix/lib/libpcre2-8.a)

# whisper.cpp + ggml, built by scripts/setup.d/50-whisper under ${QM_DEPS_DIR}.
#
# qm_whisper_target(<name> <variant>) makes an INTERFACE target that carries
# the include directory and the four static libraries of one build variant
# (native, windows-avx2, windows-base). A missing variant is built on the spot.
set(QM_WHISPER_VERSION 1.9.1)

function(qm_whisper_target name variant)
  set(dir ${QM_DEPS_DIR}/whisper.cpp-${QM_WHISPER_VERSION}-${variant})
  if(NOT EXISTS ${dir}/.qm-done)
    message(STATUS "whisper.cpp ${variant}: building it with scripts/setup.d/50-whisper")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env QM_DEPS_DIR=${QM_DEPS_DIR}
              ${CMAKE_SOURCE_DIR}/scripts/setup.d/50-whisper ${variant}
      RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "whisper.cpp ${variant} could not be built (scripts/setup.d/50-whisper)")
    endif()
  endif()
  set(lib ${dir}/prefix/lib)
  add_library(${name} INTERFACE)
  target_include_directories(${name} SYSTEM INTERFACE ${dir}/prefix/include)
  # Order matters for static linking: whisper -> ggml -> ggml-cpu -> ggml-base.
  target_link_libraries(${name} INTERFACE
    ${lib}/libwhisper.a ${lib}/libggml.a ${lib}/libggml-cpu.a ${lib}/libggml-base.a
    Threads::Threads)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
    target_link_libraries(${name} INTERFACE m ${CMAKE_DL_LIBS})
  endif()
endfunction()

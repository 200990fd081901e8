# The 7z reader's sources, for the host library and for the launcher's
# mingw-w64 cross build. Include this file, then either use the variables or
# call quillon_7z_add_sources(<target>).
#   QUILLON_7Z_SOURCES       absolute paths of every .c/.cpp the reader needs
#   QUILLON_7Z_CXX_SOURCES   our C++ sources among them
#   QUILLON_7Z_C_SOURCES     the C sources (third-party: build them without our
#                            C++ warning flags)
#   QUILLON_7Z_HOT_CXX_SOURCES  the C++ sources decoding runs through
#   QUILLON_7Z_INCLUDE_DIRS  include directories (the formats library's come
#                            from formats/sources.cmake)
#   QUILLON_7Z_LZMA_DIR      the LZMA SDK's C folder
#   QUILLON_7Z_LZMA_ASM      ON when LZMA is decoded by the LZMA SDK's x86-64
#                            assembler decoder (quillon_7z_asm_object(), with
#                            LzmaDec.c built with Z7_LZMA_DEC_OPT), OFF for
#                            its C decoder (QUILLON_LZMA_ASM chooses)
# The LZMA SDK's C sources (the LZMA decoder, CRC-32 and the CPU feature
# probe it uses) come from a 7-Zip 26 source tree: QUILLON_7Z_SOURCE_DIR, or
# Debian's 7zip source that scripts/fetch-7zip-source.sh keeps in the cache
# (cmake/Prerequisites.cmake); the assembler that assembles its x86-64
# decoder is JWasm, which scripts/build-jwasm.sh builds into the cache.
set(_quillon_7z_dir ${CMAKE_CURRENT_LIST_DIR})
include(${_quillon_7z_dir}/../../cmake/Prerequisites.cmake)
quillon_find_7zip_source()
quillon_find_lzma_asm()
set(QUILLON_7Z_C_SOURCES ${QUILLON_7Z_LZMA_DIR}/LzmaDec.c ${QUILLON_7Z_LZMA_DIR}/7zCrc.c
                         ${QUILLON_7Z_LZMA_DIR}/7zCrcOpt.c ${QUILLON_7Z_LZMA_DIR}/CpuArch.c)
# AES-256 and SHA-256 for encrypted archives.
list(APPEND QUILLON_7Z_C_SOURCES ${QUILLON_7Z_LZMA_DIR}/Aes.c ${QUILLON_7Z_LZMA_DIR}/AesOpt.c
                                 ${QUILLON_7Z_LZMA_DIR}/Sha256.c ${QUILLON_7Z_LZMA_DIR}/Sha256Opt.c)
set(QUILLON_7Z_CXX_SOURCES
    ${_quillon_7z_dir}/sevenzip.cpp
    ${_quillon_7z_dir}/archivemodel.cpp
    ${_quillon_7z_dir}/headerparser.cpp
    ${_quillon_7z_dir}/fileinfo.cpp
    ${_quillon_7z_dir}/foldergraph.cpp
    ${_quillon_7z_dir}/payload.cpp
    ${_quillon_7z_dir}/streams.cpp
    ${_quillon_7z_dir}/lzmastreams.cpp
    ${_quillon_7z_dir}/parallellzma2.cpp
    ${_quillon_7z_dir}/bcj2.cpp
    ${_quillon_7z_dir}/delivery.cpp
    ${_quillon_7z_dir}/inplace.cpp
    ${_quillon_7z_dir}/lzma2chunks.cpp
    ${_quillon_7z_dir}/filters.cpp
    ${_quillon_7z_dir}/names.cpp
    ${_quillon_7z_dir}/crc32.cpp
    ${_quillon_7z_dir}/aeskey.cpp
    ${_quillon_7z_dir}/decryption.cpp)
set(QUILLON_7Z_SOURCES ${QUILLON_7Z_CXX_SOURCES} ${QUILLON_7Z_C_SOURCES})
# Where the time goes when extracting: size-optimised builds (the module)
# still build these for speed.
set(QUILLON_7Z_HOT_CXX_SOURCES
    ${_quillon_7z_dir}/streams.cpp ${_quillon_7z_dir}/lzmastreams.cpp
    ${_quillon_7z_dir}/parallellzma2.cpp ${_quillon_7z_dir}/bcj2.cpp ${_quillon_7z_dir}/crc32.cpp
                               ${_quillon_7z_dir}/delivery.cpp ${_quillon_7z_dir}/inplace.cpp)
set(QUILLON_7Z_INCLUDE_DIRS ${_quillon_7z_dir} ${QUILLON_7Z_LZMA_DIR})

# quillon_7z_asm_object(<out>): the assembler decoder assembled for the target
# (ELF64, or Win64 COFF for Windows) in the calling folder's build folder. JWasm
# writes no .note.GNU-stack section, and an ELF object without one makes the
# linker give the whole program an executable stack: objcopy adds it.
function(quillon_7z_asm_object out)
    if(WIN32)
        set(object ${CMAKE_CURRENT_BINARY_DIR}/LzmaDecOpt.obj)
        set(format -win64)
        set(stack_note)
    else()
        set(object ${CMAKE_CURRENT_BINARY_DIR}/LzmaDecOpt.o)
        set(format -elf64 -DABI_LINUX)
        set(stack_note COMMAND ${CMAKE_OBJCOPY} --add-section .note.GNU-stack=/dev/null ${object})
    endif()
    get_property(made DIRECTORY PROPERTY QUILLON_7Z_ASM_OBJECT)
    if(NOT made)
        add_custom_command(OUTPUT ${object}
            COMMAND ${QUILLON_JWASM_FOUND} -nologo -q ${format} -Fo${object}
                    ${QUILLON_7Z_ASM_DIR}/LzmaDecOpt.asm
            ${stack_note}
            DEPENDS ${QUILLON_7Z_ASM_DIR}/LzmaDecOpt.asm ${QUILLON_7Z_ASM_DIR}/7zAsm.asm
            COMMENT "Assembling the LZMA decoder (JWasm ${format})"
            VERBATIM)
        set_property(DIRECTORY PROPERTY QUILLON_7Z_ASM_OBJECT ${object})
    endif()
    set(${out} ${object} PARENT_SCOPE)
endfunction()

# Adds the reader to <target>, with the assembler decoder when
# QUILLON_7Z_LZMA_ASM is on and C_DECODER is not given. The C sources go into
# an object library of their own so the target's C++ warning flags never
# reach them.
function(quillon_7z_add_sources target)
    cmake_parse_arguments(A "C_DECODER" "" "" ${ARGN})
    add_library(${target}_lzmadec OBJECT ${QUILLON_7Z_C_SOURCES})
    target_include_directories(${target}_lzmadec PRIVATE ${QUILLON_7Z_LZMA_DIR})
    # -O2 as the 7-Zip source's own makefile builds it (-O3 decoded no faster).
    target_compile_options(${target}_lzmadec PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O2>)
    target_sources(${target} PRIVATE ${QUILLON_7Z_CXX_SOURCES} $<TARGET_OBJECTS:${target}_lzmadec>)
    if(QUILLON_7Z_LZMA_ASM AND NOT A_C_DECODER)
        quillon_7z_asm_object(object)
        target_compile_definitions(${target}_lzmadec PRIVATE Z7_LZMA_DEC_OPT)
        target_sources(${target} PRIVATE ${object})
    endif()
    target_include_directories(${target} PRIVATE ${QUILLON_7Z_INCLUDE_DIRS})
endfunction()

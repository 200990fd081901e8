# What the build takes from outside the checkout and the system's packages:
# the 7-Zip source tree, the Windows 7zr.exe and the assembler (JWasm).
# Configuring only reads them: each comes from a path given to CMake or from
# the cache the set-up scripts fill ($QUILLON_CACHE, default ~/.cache/quillon).
# Fetching and building them is the scripts' work; a missing one fails the
# configure with one line naming the script that makes it.
include_guard(GLOBAL)

# The cache folder the scripts write, or "" where none can be named.
function(quillon_cache_dir out)
    if(NOT "$ENV{QUILLON_CACHE}" STREQUAL "")
        set(${out} "$ENV{QUILLON_CACHE}" PARENT_SCOPE)
    elseif(NOT "$ENV{HOME}" STREQUAL "")
        set(${out} "$ENV{HOME}/.cache/quillon" PARENT_SCOPE)
    else()
        set(${out} "" PARENT_SCOPE)
    endif()
endfunction()

# quillon_cache_find(<out> <glob> <file> VERSION|BUILT): the completed cache
# folder (one with .complete) matching <glob> that holds <file>; of several,
# the newest version (VERSION: by name) or the last built (BUILT: recipes of
# one version are not ordered). "" when there is none.
function(quillon_cache_find out glob file order)
    set(${out} "" PARENT_SCOPE)
    quillon_cache_dir(cache)
    if(NOT cache OR NOT IS_DIRECTORY "${cache}")
        return()
    endif()
    file(GLOB candidates LIST_DIRECTORIES true "${cache}/${glob}")
    set(found "")
    set(found_key "")
    foreach(dir IN LISTS candidates)
        if(NOT IS_DIRECTORY "${dir}" OR NOT EXISTS "${dir}/.complete" OR NOT EXISTS "${dir}/${file}")
            continue()
        endif()
        if(order STREQUAL "BUILT")
            file(TIMESTAMP "${dir}/.complete" key "%s")
            if(NOT found OR key GREATER found_key)
                set(found "${dir}")
                set(found_key "${key}")
            endif()
        else()
            list(APPEND found "${dir}")
        endif()
    endforeach()
    if(order STREQUAL "VERSION" AND found)
        list(SORT found COMPARE NATURAL ORDER DESCENDING)
        list(GET found 0 found)
    endif()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

# Fails the configure with <text> on one line (a leading blank keeps CMake
# from wrapping it).
macro(quillon_missing text)
    message(FATAL_ERROR " ${text}")
endmacro()

# The 7-Zip 26 source tree: QUILLON_7Z_SOURCE_DIR, or the newest complete
# 7zip-<version>/ in the cache (scripts/fetch-7zip-source.sh). Sets
#   QUILLON_7Z_SOURCE_TREE  the tree
#   QUILLON_7Z_LZMA_DIR  its C folder (LzmaDec.c, 7zCrc.c, ...)
#   QUILLON_7Z_ASM_DIR   its Asm/x86 folder (LzmaDecOpt.asm)
# as internal cache entries, found again at every configure.
function(quillon_find_7zip_source)
    set(QUILLON_7Z_SOURCE_DIR "" CACHE PATH
        "The 7-Zip 26 source tree (C/LzmaDec.c); default: the newest in the set-up cache")
    set(tree "${QUILLON_7Z_SOURCE_DIR}")
    if(tree)
        if(NOT EXISTS "${tree}/C/LzmaDec.c")
            quillon_missing("QUILLON_7Z_SOURCE_DIR=${tree} holds no 7-Zip source (C/LzmaDec.c)")
        endif()
    else()
        quillon_cache_find(tree "7zip-*" C/LzmaDec.c VERSION)
        if(NOT tree)
            quillon_cache_dir(cache)
            quillon_missing("No 7-Zip source in the cache '${cache}': run scripts/fetch-7zip-source.sh (or set QUILLON_7Z_SOURCE_DIR to a 7-Zip 26 source tree)")
        endif()
    endif()
    set(QUILLON_7Z_SOURCE_TREE "${tree}" CACHE INTERNAL "The 7-Zip source tree")
    set(QUILLON_7Z_LZMA_DIR "${tree}/C" CACHE INTERNAL "The LZMA SDK's C folder")
    set(QUILLON_7Z_ASM_DIR "${tree}/Asm/x86" CACHE INTERNAL "The LZMA SDK's x86 assembler folder")
endfunction()

# A program the set-up scripts build into the cache: <var> when given (the
# path of the program), else <file> in the last built complete <glob> folder.
# Sets <var>_FOUND (internal) to the path, or "" with one status line naming
# <script> when there is none (the caller decides whether that fails).
function(quillon_find_cached_program var glob file script what)
    set(${var} "" CACHE FILEPATH "${what}; default: the last built in the set-up cache")
    set(path "${${var}}")
    if(path)
        if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
            quillon_missing("${var}=${path} is no file")
        endif()
    else()
        quillon_cache_find(dir "${glob}" "${file}" BUILT)
        if(dir)
            set(path "${dir}/${file}")
        else()
            quillon_cache_dir(cache)
            message(STATUS "No ${what} in the cache '${cache}': ${script} builds it (or set ${var})")
        endif()
    endif()
    set(${var}_FOUND "${path}" CACHE INTERNAL "${what}")
endfunction()

# The LZMA decoder: the LZMA SDK's x86-64 assembler one (Asm/x86/LzmaDecOpt.asm
# assembled by JWasm, with LzmaDec.c built with Z7_LZMA_DEC_OPT) or its C one.
# QUILLON_LZMA_ASM is AUTO (the default: the assembler decoder for x86-64
# targets when JWasm is given as QUILLON_JWASM or built into the cache by
# scripts/build-jwasm.sh; the C one in sanitizer builds, where the sanitizers
# see the decoder's every access to our buffers), ON or OFF. Sets
#   QUILLON_7Z_LZMA_ASM  ON or OFF (internal)
#   QUILLON_JWASM_FOUND  the assembler, or ""
function(quillon_find_lzma_asm)
    set(QUILLON_LZMA_ASM AUTO CACHE STRING
        "LZMA decoder in x86-64 assembler (JWasm): AUTO, ON or OFF")
    set_property(CACHE QUILLON_LZMA_ASM PROPERTY STRINGS AUTO ON OFF)
    string(TOUPPER "${QUILLON_LZMA_ASM}" mode)
    if(mode MATCHES "^(1|TRUE|YES|Y)$")
        set(mode ON)
    elseif(mode MATCHES "^(0|FALSE|NO|N)$")
        set(mode OFF)
    elseif(NOT mode MATCHES "^(AUTO|ON|OFF)$")
        quillon_missing("QUILLON_LZMA_ASM=${QUILLON_LZMA_ASM}: AUTO, ON or OFF")
    endif()
    quillon_find_cached_program(QUILLON_JWASM "jwasm-*" jwasm scripts/build-jwasm.sh
                                "JWasm assembler")
    set(use OFF)
    set(why "QUILLON_LZMA_ASM=OFF")
    if(NOT mode STREQUAL "OFF")
        if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" OR NOT CMAKE_SIZEOF_VOID_P EQUAL 8)
            set(why "the assembler decoder is x86-64 code")
        elseif(mode STREQUAL "AUTO" AND (QUILLON_SANITIZE OR QUILLON_TSAN))
            set(why "a sanitizer build")
        elseif(NOT QUILLON_JWASM_FOUND)
            set(why "no JWasm")
        elseif(NOT EXISTS "${QUILLON_7Z_ASM_DIR}/LzmaDecOpt.asm")
            set(why "no ${QUILLON_7Z_ASM_DIR}/LzmaDecOpt.asm")
        else()
            set(use ON)
        endif()
        if(mode STREQUAL "ON" AND NOT use)
            quillon_missing("QUILLON_LZMA_ASM=ON, but ${why}: scripts/build-jwasm.sh builds JWasm (or set QUILLON_JWASM)")
        endif()
    endif()
    if(use)
        message(STATUS "LZMA decoder: x86-64 assembler (${QUILLON_JWASM_FOUND})")
    else()
        message(STATUS "LZMA decoder: C (${why})")
    endif()
    set(QUILLON_7Z_LZMA_ASM ${use} CACHE INTERNAL "The LZMA decoder is the assembler one")
endfunction()

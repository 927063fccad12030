# System libraries found through pkg-config, as GLOBAL imported targets so that any directory
# may link them. Call welm_pkg(PREFIX module...) wherever a target needs one; repeated calls are free.
find_package(PkgConfig REQUIRED)

macro(welm_pkg prefix)
    if(NOT TARGET PkgConfig::${prefix})
        pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${ARGN})
    endif()
endmacro()

# Debian's hardening flags, as dpkg-buildflags gives them to a package build:
# stack protector, format checks, fortified functions (where the build
# optimises, which they need), read-only relocations and immediate binding.
# PIE is the compiler's default on Debian. Only the hardening is taken: the
# build type keeps its own -g and -O, and file paths stay as they are. The
# sanitizer and fuzzing builds go without: fortified functions would hide
# from the sanitizers the overflows they are there to catch.
option(VQ2_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)
# Whether they are in effect: the .deb's test checks them only then.
set(VQ2_HARDENED OFF)

if(VQ2_HARDENING AND NOT VQ2_SANITIZE AND NOT VQ2_FUZZ)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT DPKG_BUILDFLAGS)
    message(STATUS "dpkg-buildflags not found: building without Debian's "
                   "hardening flags (Debian package dpkg-dev)")
  else()
    # vq2_buildflags(AREA OUTPUT_VARIABLE): dpkg-buildflags --get AREA as a list.
    function(vq2_buildflags area output_variable)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env
                "DEB_BUILD_MAINT_OPTIONS=hardening=+bindnow reproducible=-fixfilepath,-fixdebugpath"
                "DEB_${area}_MAINT_STRIP=-g -O2"
                ${DPKG_BUILDFLAGS} --get ${area}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
        COMMAND_ERROR_IS_FATAL ANY)
      separate_arguments(flags UNIX_COMMAND "${flags}")
      set(${output_variable} ${flags} PARENT_SCOPE)
    endfunction()
    vq2_buildflags(CPPFLAGS cpp_flags)
    vq2_buildflags(CXXFLAGS cxx_flags)
    vq2_buildflags(LDFLAGS ld_flags)
    foreach(flag IN LISTS cpp_flags)
      if(flag MATCHES "^-D_FORTIFY_SOURCE")
        add_compile_options(
          "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${flag}>")
      else()
        add_compile_options(${flag})
      endif()
    endforeach()
    add_compile_options(${cxx_flags})
    add_link_options(${ld_flags})
    set(VQ2_HARDENED ON)
    string(JOIN " " all_flags ${cpp_flags} ${cxx_flags} ${ld_flags})
    message(STATUS "Debian's hardening flags: ${all_flags}")
  endif()
endif()

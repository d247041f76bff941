# Links with mold where it is installed (scripts/setup.sh installs it): the test programs are
# large static links under the sanitizers, and mold links them several times faster than the
# default linker. Falls back to the default linker elsewhere.
include(CheckLinkerFlag)
option(AI_SERVICE_FAST_LINKER "Link with mold when available" ON)
if(AI_SERVICE_FAST_LINKER)
  check_linker_flag(CXX "-fuse-ld=mold" AI_SERVICE_HAVE_MOLD)
  if(AI_SERVICE_HAVE_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

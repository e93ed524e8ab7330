# The version, written once in project(), reaches the programs through a
# generated header and the man pages through generated copies of their sources.
# jackprompt carries the version of its own product as well.
set(CORVA_PROMPT_VERSION 1.00)
# The years of the project's own copyright line (About, cmake/debian/copyright):
# from the first release to the year of this one.
set(CORVA_FIRST_YEAR 2024)
string(SUBSTRING "${CORVA_RELEASE_DATE}" 0 4 CORVA_RELEASE_YEAR)

set(CORVA_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/version.h.in ${CORVA_GENERATED_DIR}/corva_version.h
               @ONLY)
add_library(corva_version INTERFACE)
target_include_directories(corva_version INTERFACE ${CORVA_GENERATED_DIR})

set(CORVA_MAN_DIR ${PROJECT_BINARY_DIR}/man)
set(CORVA_MAN_PAGES
    ${PROJECT_SOURCE_DIR}/docs/man/corvatool.1.in ${PROJECT_SOURCE_DIR}/docs/man/jackprompt.1.in
    ${PROJECT_SOURCE_DIR}/docs/man/plcsim.1.in ${PROJECT_SOURCE_DIR}/src/cli/corvactl.1.in)
foreach(source ${CORVA_MAN_PAGES})
  get_filename_component(page ${source} NAME_WLE)
  configure_file(${source} ${CORVA_MAN_DIR}/${page} @ONLY)
endforeach()

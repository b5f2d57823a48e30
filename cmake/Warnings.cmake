# Warnings for every target of the project. QUORVEL_WERROR makes them
# errors: CI builds with it (scripts/test.sh), so a warning cannot land.
option(QUORVEL_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(QUORVEL_WERROR)
  add_compile_options(-Werror)
endif()

# lupinara_unit_description_with_lens(<factor> <output.cpp>): at configure time, writes the window
# unit's description (src/Unit1.form) with only the viewer's BitmapScale set to <factor>, and at
# build time embeds it as `Unit1Description` in <output.cpp>, for the tests of other lens factors:
# the unit's own sources linked with it make the program with that lens.
function(lupinara_unit_description_with_lens factor output)
  set(unit_form ${PROJECT_SOURCE_DIR}/src/Unit1.form)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${unit_form})
  file(READ ${unit_form} form)
  string(REGEX REPLACE "BitmapScale = [0-9.]+" "BitmapScale = ${factor}" form_with_lens "${form}")
  if(NOT form MATCHES "BitmapScale = [0-9.]+")
    message(FATAL_ERROR "${unit_form} has no BitmapScale for the tests of other lens factors to change")
  endif()
  get_filename_component(name ${output} NAME_WE)
  set(form_file ${CMAKE_CURRENT_BINARY_DIR}/${name}.form)
  file(GENERATE OUTPUT ${form_file} CONTENT "${form_with_lens}")
  lupinara_embed_file(${form_file} ${output} Unit1Description)
endfunction()

# lupinara_unit_lens_factor(<variable>): the viewer's BitmapScale in the window unit's description
# (src/Unit1.form), for the tests that check its picture.
function(lupinara_unit_lens_factor variable)
  set(unit_form ${PROJECT_SOURCE_DIR}/src/Unit1.form)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${unit_form})
  file(READ ${unit_form} form)
  if(NOT form MATCHES "BitmapScale = ([0-9]+)\n")
    message(FATAL_ERROR "${unit_form} has no whole BitmapScale for the tests to check the picture with")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

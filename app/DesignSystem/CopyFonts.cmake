# Run at build time: copies every TTF/OTF found in FONT_SOURCES (a
# ;-separated list of folders) into FONTS_DEST, and the application mark
# MARK (when given) into MARK_DEST. Folders that do not exist are skipped, so
# a build without the fetched faces still succeeds and the program falls back
# to system fonts.
file(MAKE_DIRECTORY "${FONTS_DEST}")
foreach(dir IN LISTS FONT_SOURCES)
  if(IS_DIRECTORY "${dir}")
    file(GLOB faces "${dir}/*.ttf" "${dir}/*.otf")
    foreach(face IN LISTS faces)
      get_filename_component(name "${face}" NAME)
      file(COPY_FILE "${face}" "${FONTS_DEST}/${name}" ONLY_IF_DIFFERENT)
    endforeach()
  endif()
endforeach()
if(MARK AND EXISTS "${MARK}")
  get_filename_component(name "${MARK}" NAME)
  file(COPY_FILE "${MARK}" "${MARK_DEST}/${name}" ONLY_IF_DIFFERENT)
endif()

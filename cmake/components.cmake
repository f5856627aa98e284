# The folders of the library, one per layer, lowest first, and the
# dependencies each one calls. Includes only point to lower layers
# (docs/architecture.md; the test link.layers checks it).
vomex_component(runtime)
target_link_libraries(runtime PUBLIC ${CMAKE_DL_LIBS} m)
vomex_component(streams)
target_link_libraries(streams PUBLIC ZLIB::ZLIB JPEG::JPEG)
vomex_component(text)
vomex_component(interp)
vomex_component(input)
vomex_component(ops)
vomex_component(colour)
target_link_libraries(colour PUBLIC PkgConfig::LCMS2)
vomex_component(geometry)
vomex_component(fonts)
target_link_libraries(fonts PUBLIC PkgConfig::FREETYPE)
vomex_component(procsets)
vomex_component(job)
vomex_component(host)

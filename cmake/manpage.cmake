# do3think_man_page(TARGET NAME DESCRIPTION COMPONENT): a man page made from the program's --help
# by help2man, compressed as Debian wants it, installed in section 1. Without help2man, or in
# sanitized builds (whose programs are not for installing), none.
find_program(HELP2MAN help2man)
function(do3think_man_page target description component)
    if(NOT HELP2MAN OR CMAKE_CROSSCOMPILING OR DO3THINK_SANITIZE)
        return()
    endif()
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                ${HELP2MAN} --no-info --section 1 --name ${description}
                --version-string ${PROJECT_VERSION} --output ${page} $<TARGET_FILE:${target}>
        COMMAND gzip -9nf ${page}
        DEPENDS ${target} VERBATIM)
    add_custom_target(${target}_man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

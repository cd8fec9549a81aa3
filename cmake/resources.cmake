# The executable's resources (icon 101, the string table) are compiled into
# the window backend from res/.
target_include_directories(vexcore PRIVATE ${CMAKE_SOURCE_DIR}/res)

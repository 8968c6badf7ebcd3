# vis_platform_suite_name(<source> <out-var>)
# The name a layer suite's target and test carry: topic_test.cpp becomes test_topic, the name
# that scripts, the cross build's executables and earlier runs know it by.
function(vis_platform_suite_name source outVar)
    get_filename_component(stem ${source} NAME_WE)
    string(REGEX REPLACE "_test$" "" topic ${stem})
    set(${outVar} test_${topic} PARENT_SCOPE)
endfunction()

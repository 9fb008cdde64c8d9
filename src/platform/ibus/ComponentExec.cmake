# The engine's path as the component's <exec> text: ibus-daemon splits <exec> with
# g_shell_parse_argv, so the path is one single-quoted word (a quote in it closes, goes in escaped
# and reopens), written as XML text (markup characters as entities, a carriage return as a
# reference, since the parser turns a literal one into a line feed).
function(scrivlo_component_exec path out)
  string(REPLACE "'" "'\\''" word "${path}")
  set(word "'${word}'")
  string(REPLACE "&" "&amp;" word "${word}")
  string(REPLACE "<" "&lt;" word "${word}")
  string(REPLACE ">" "&gt;" word "${word}")
  string(REPLACE "\"" "&quot;" word "${word}")
  string(REPLACE "\r" "&#13;" word "${word}")
  set(${out} "${word}" PARENT_SCOPE)
endfunction()

# Windows' pseudo-locales, made from the English string table as Windows makes its own: each text
# with letters comes back accented, bracketed and about 40 % longer, so that a text that is cut off,
# left unread from the table or put together from pieces shows at a glance. qps-ploc (0x0501) reads
# left to right, qps-plocm (0x09FF) is its mirrored twin and carries the same texts. Texts without
# letters (the countdowns' digits, the time stamp's order) are left out, so they are read in
# English, as their digits must stay.
#
# vantrel_pseudo_locale_texts(<English .rc> <output .rc>) writes the table at configure time and
# makes a change to the English table configure again.

# Unaccented letter, then its accented stand-in, each a single character.
set(_vantrel_pseudo_from "a;b;c;d;e;f;g;h;i;j;k;l;m;n;o;p;r;s;t;u;v;w;y;z;A;C;D;E;G;I;L;M;N;O;P;R;S;T;U;V;W;Y;Z")
set(_vantrel_pseudo_to "å;ƀ;ç;ð;é;ƒ;ĝ;ĥ;î;ĵ;ķ;ļ;ɱ;ñ;ö;þ;ŕ;š;ţ;û;ṽ;ŵ;ý;ž;Å;Ç;Ð;É;Ĝ;Î;Ļ;Ṁ;Ñ;Ö;Þ;Ŕ;Š;Ţ;Û;Ṽ;Ŵ;Ý;Ž")

function(_vantrel_pseudo_text text out_var has_letters_var)
  string(LENGTH "${text}" length)
  set(result "")
  set(letters 0)
  set(shown 0)
  set(index 0)
  while(index LESS length)
    string(SUBSTRING "${text}" ${index} 1 char)
    if(char STREQUAL "%")
      # An insert: %N, or %N!format!, copied as it is.
      string(SUBSTRING "${text}" ${index} -1 rest)
      string(REGEX MATCH "^%[0-9]+(![^!]*!)?" insert "${rest}")
      if(insert STREQUAL "")
        set(insert "%")
      endif()
      string(APPEND result "${insert}")
      string(LENGTH "${insert}" step)
      math(EXPR index "${index} + ${step}")
      math(EXPR shown "${shown} + 2")
      continue()
    endif()
    if(char STREQUAL "\\")
      string(SUBSTRING "${text}" ${index} 2 escape)
      string(APPEND result "${escape}")
      math(EXPR index "${index} + 2")
      continue()
    endif()
    list(FIND _vantrel_pseudo_from "${char}" at)
    if(at GREATER -1)
      list(GET _vantrel_pseudo_to ${at} char)
      math(EXPR letters "${letters} + 1")
    elseif(char MATCHES "[A-Za-z]")
      math(EXPR letters "${letters} + 1")
    endif()
    string(APPEND result "${char}")
    math(EXPR shown "${shown} + 1")
    math(EXPR index "${index} + 1")
  endwhile()
  # Brackets and padding make the text 40 % longer than the English one, rounded up.
  math(EXPR padding "(${shown} * 4 + 9) / 10 - 2")
  if(padding LESS 1)
    set(padding 1)
  endif()
  string(REPEAT "!" ${padding} bangs)
  set(${out_var} "[${result} ${bangs}]" PARENT_SCOPE)
  if(letters GREATER 0)
    set(${has_letters_var} TRUE PARENT_SCOPE)
  else()
    set(${has_letters_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(vantrel_pseudo_locale_texts english output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${english}")
  file(STRINGS "${english}" lines)
  set(rows "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ ]+(IDS_[A-Z_0-9]+) \"(.*)\"$")
      set(id "${CMAKE_MATCH_1}")
      _vantrel_pseudo_text("${CMAKE_MATCH_2}" pseudo has_letters)
      if(has_letters)
        string(APPEND rows "    ${id} \"${pseudo}\"\n")
      endif()
    endif()
  endforeach()
  cmake_path(RELATIVE_PATH english BASE_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE source)
  set(content "// Made from ${source} when the project is configured; edits here are lost.\n")
  string(APPEND content "#pragma code_page(65001)\n#include <windows.h>\n\n#include \"${CMAKE_SOURCE_DIR}/prompt/PromptTextIds.h\"\n")
  # LANGUAGE takes the primary language and the sublanguage: 0x0501 is 0x101 with 1, 0x09FF is 0x1FF with 2.
  foreach(language "0x101, 0x01" "0x1FF, 0x02")
    string(APPEND content "\nLANGUAGE ${language}\nSTRINGTABLE\nBEGIN\n${rows}END\n")
  endforeach()
  # Rewritten only when it changes, so that configuring again rebuilds nothing.
  file(CONFIGURE OUTPUT "${output}" CONTENT "${content}" @ONLY)
endfunction()

function bar = velkor_demo_label(text, width, zoom)
% A white bar WIDTH pixels wide (uint8 RGB) with TEXT written on it in
% black, in a 5 x 9 bitmap font of its own (each letter in a cell of 6 x 9
% pixels: five columns and a blank one; rows 8 and 9 hold the descenders),
% every font pixel drawn as ZOOM x ZOOM pixels, starting 2 ZOOM pixels
% from the left and with 2 ZOOM pixels of white above and below. Text wider
% than the bar is cut at its right end. The font holds the letters of the
% demo's labels: a b c d e g i k l n o r u x, B V, the digits, the space
% and . : + - ( ).
[keys, glyphs] = velkor_demo_font();
letters = zeros(9, 6 * numel(text));
for k = 1:numel(text)
    at = find(keys == text(k), 1);
    if isempty(at)
        error('velkor:usage', 'velkor_demo_label: the label font has no letter "%s".', text(k));
    end
    letters(:, 6 * (k - 1) + (1:5)) = glyphs{at};
end
ink = kron(letters, ones(zoom));
height = size(ink, 1) + 4 * zoom;
mask = false(height, width);
used = min(size(ink, 2), width - 2 * zoom);
mask(2 * zoom + (1:size(ink, 1)), 2 * zoom + (1:used)) = ink(:, 1:used) > 0;
plane = uint8(255 * ~mask);
bar = cat(3, plane, plane, plane);
end

function [keys, glyphs] = velkor_demo_font()
% The letters and their 9 x 5 bitmaps ('#' ink, ' ' paper).
persistent k g
if isempty(k)
    rows = {
        'a', {'     ', '     ', ' ### ', '    #', ' ####', '#   #', ' ####'}
        'b', {'#    ', '#    ', '# ## ', '##  #', '#   #', '#   #', '#### '}
        'c', {'     ', '     ', ' ### ', '#    ', '#    ', '#   #', ' ### '}
        'd', {'    #', '    #', ' ## #', '#  ##', '#   #', '#   #', ' ####'}
        'e', {'     ', '     ', ' ### ', '#   #', '#####', '#    ', ' ### '}
        'g', {'     ', '     ', ' ####', '#   #', '#   #', ' ####', '    #', '#   #', ' ### '}
        'i', {'  #  ', '     ', ' ##  ', '  #  ', '  #  ', '  #  ', ' ### '}
        'k', {'#    ', '#    ', '#  # ', '# #  ', '##   ', '# #  ', '#  # '}
        'l', {' ##  ', '  #  ', '  #  ', '  #  ', '  #  ', '  #  ', ' ### '}
        'n', {'     ', '     ', '# ## ', '##  #', '#   #', '#   #', '#   #'}
        'o', {'     ', '     ', ' ### ', '#   #', '#   #', '#   #', ' ### '}
        'r', {'     ', '     ', '# ## ', '##  #', '#    ', '#    ', '#    '}
        'u', {'     ', '     ', '#   #', '#   #', '#   #', '#  ##', ' ## #'}
        'x', {'     ', '     ', '#   #', ' # # ', '  #  ', ' # # ', '#   #'}
        'B', {'#### ', '#   #', '#   #', '#### ', '#   #', '#   #', '#### '}
        'V', {'#   #', '#   #', '#   #', '#   #', '#   #', ' # # ', '  #  '}
        '0', {' ### ', '#   #', '#  ##', '# # #', '##  #', '#   #', ' ### '}
        '1', {'  #  ', ' ##  ', '  #  ', '  #  ', '  #  ', '  #  ', ' ### '}
        '2', {' ### ', '#   #', '    #', '   # ', '  #  ', ' #   ', '#####'}
        '3', {'#####', '   # ', '  #  ', '   # ', '    #', '#   #', ' ### '}
        '4', {'   # ', '  ## ', ' # # ', '#  # ', '#####', '   # ', '   # '}
        '5', {'#####', '#    ', '#### ', '    #', '    #', '#   #', ' ### '}
        '6', {'  ## ', ' #   ', '#    ', '#### ', '#   #', '#   #', ' ### '}
        '7', {'#####', '    #', '   # ', '  #  ', ' #   ', ' #   ', ' #   '}
        '8', {' ### ', '#   #', '#   #', ' ### ', '#   #', '#   #', ' ### '}
        '9', {' ### ', '#   #', '#   #', ' ####', '    #', '   # ', ' ##  '}
        ' ', {}
        '.', {'     ', '     ', '     ', '     ', '     ', ' ##  ', ' ##  '}
        ':', {'     ', ' ##  ', ' ##  ', '     ', ' ##  ', ' ##  ', '     '}
        '+', {'     ', '  #  ', '  #  ', '#####', '  #  ', '  #  ', '     '}
        '-', {'     ', '     ', '     ', '#####', '     ', '     ', '     '}
        '(', {'   # ', '  #  ', ' #   ', ' #   ', ' #   ', '  #  ', '   # '}
        ')', {' #   ', '  #  ', '   # ', '   # ', '   # ', '  #  ', ' #   '}
    };
    k = [rows{:, 1}];
    g = cell(1, numel(k));
    for j = 1:numel(k)
        bitmap = zeros(9, 5);
        lines = rows{j, 2};
        for r = 1:numel(lines)
            bitmap(r, :) = lines{r} == '#';
        end
        g{j} = bitmap;
    end
end
keys = k;
glyphs = g;
end

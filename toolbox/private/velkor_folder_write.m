function velkor_folder_write(img, file, format)
% Write IMG to FILE in the imwrite format FORMAT, first under a hidden name
% beside it, then renamed to FILE: an interrupted write leaves no partial
% file under FILE's name. An RGBA image keeps its alpha channel in PNG;
% other formats get the colour channels.
[folder, base, ext] = fileparts(file);
partial = fullfile(folder, ['.' base ext '.velkor-partial']);
extra = {};
if size(img, 3) == 4
    if strcmp(format, 'png')
        extra = {'Alpha', img(:, :, 4)};
    end
    img = img(:, :, 1:3);
end
try
    imwrite(img, partial, format, extra{:});
    if exist('OCTAVE_VERSION', 'builtin')
        if ispc() && isfile(file)
            delete(file);
        end
        [status, why] = rename(partial, file);
        moved = status == 0;
    else
        [moved, why] = movefile(partial, file, 'f');
    end
    if ~moved
        error('velkor:badFile', '%s', why);
    end
catch err
    if isfile(partial)
        delete(partial);
    end
    rethrow(err);
end
end

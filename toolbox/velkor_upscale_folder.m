function report = velkor_upscale_folder(in, out, scale, varargin)
%VELKOR_UPSCALE_FOLDER Upscale every image of a folder into another folder.
%   REPORT = VELKOR_UPSCALE_FOLDER(IN, OUT, SCALE) upscales every image file
%   of the folder IN with VELKOR_UPSCALE(IMG, SCALE) and writes the results
%   to the folder OUT, under the same names and in the format their
%   extensions name. SCALE is passed to VELKOR_UPSCALE as it is, so every
%   form that VELKOR_UPSCALE takes works here too: a scale, a target size
%   [ROWS COLS] (one of them may be NaN), a model struct or a model file
%   name.
%   REPORT = VELKOR_UPSCALE_FOLDER({FILE1, FILE2, ...}, OUT, SCALE) upscales
%   the listed files instead.
%
%   The image files of a folder are those whose extension names a format
%   of the file layer that the command-line program velkor reads and
%   writes too (png, jpg and jpeg, tif and tiff, webp), in any letter case,
%   taken in the order of their names; other files are left alone, and so
%   are the subfolders unless 'Recursive' is given (a warning
%   'velkor:subfoldersLeft' says how many were left). Files are read and written through the module
%   VelkorFiles_interface_mex, as the program reads and writes them: the
%   first image of a file of several, its bit depth kept (uint8 or
%   uint16), black and white as 0 and 255, a palette expanded to RGB (or
%   RGBA with its transparency); an alpha channel joins an RGB image as
%   RGBA (a grey image with alpha becomes RGBA of three equal channels)
%   and is written again to PNG, TIFF and WebP outputs; a JPEG output,
%   which holds no alpha, of an RGBA image fails, saying so; a 16-bit
%   image is written to JPEG and WebP rounded to 8 bits. EXIF orientation
%   is applied to the pixels (the tag then says none), and EXIF, XMP, the
%   ICC profile, the density and text are carried where the output's
%   format holds them. JPEG and WebP outputs have the program's default
%   quality unless 'Quality' is given, PNG and TIFF its default
%   compression unless 'PngCompression' or 'TiffCompression' is. OUT is created
%   when it does not exist. Each output is first written to a new
%   temporary file in OUT, every write checked and the file synced, then
%   put in place at once; without 'Overwrite' only if no file of its name
%   has appeared meanwhile. A write that fails (a full disk) or is
%   interrupted removes its temporary file and leaves an earlier output
%   as it was; an output is never one of the input files, also through a
%   link.
%
%   Options, as name-value pairs (names in any letter case):
%     'Format'     the format of every output, by an extension of the file
%                  layer ('png', 'tif', 'jpg', ...); the outputs'
%                  extensions become it. By default each output keeps its
%                  input's extension.
%     'Overwrite'  true to write outputs that already exist again; by
%                  default (false) an existing output is left as it is and
%                  its file is reported as skipped.
%     'Progress'   false to show no progress. By default the count of
%                  files, the time so far and an estimate of the time left
%                  are shown in a WAITBAR where a display is at hand (the
%                  MATLAB desktop; Octave's GUI, or Octave with a display
%                  and a graphics toolkit that opens windows), or else on
%                  one line rewritten after each file, when the output is
%                  a terminal: Octave on Linux and macOS tells by running
%                  "test -t 1" in a shell, so a log file or a pipe gets no
%                  line; MATLAB without the desktop and Octave on Windows
%                  show the line. True shows the line on any output.
%     'Quality'    the quality of JPEG and WebP outputs, a whole number
%                  from 1 to 100 (higher: larger files, closer to the
%                  result; WebP at 100 is lossless); other formats do not
%                  use it.
%     'PngCompression'  zlib's level for PNG outputs, 0 (none, fastest) to
%                  9 (smallest); 'TiffCompression' that of TIFF outputs,
%                  'none', 'lzw', 'deflate' or 'packbits'. The defaults
%                  and their time against size are in docs/files.md.
%     'Recursive'  true to upscale the image files of the subfolders of
%                  IN too, at every depth (a folder's own files first, then
%                  its subfolders', in the order of their names), each
%                  output in the same subfolder of OUT, made when needed.
%                  A folder reached again through a link, and OUT when it
%                  is inside IN, are passed over. Only for a folder IN.
%   The options 'Threads' and 'Model' go to VELKOR_UPSCALE with SCALE, as
%   they are given; any other name is refused. Each option is given at
%   most once.
%
%   A file that cannot be read, upscaled or written is reported with a
%   warning 'velkor:badFile' that names it and says why, and the other files
%   are done. Errors that would fail every file (a wrong SCALE or option,
%   missing modules) stop the call with the error of VELKOR_UPSCALE.
%   Ctrl-C stops the call within the file it is doing, whose output is not
%   written, and the call returns its report after a warning
%   'velkor:interrupted': that file 'failed', those after it 'skipped',
%   with messages that say so. (The modules take Ctrl-C in their calls,
%   where the time goes: reading, upscaling, writing. One that comes while
%   the host runs its own code between them, such as loading a model file,
%   stops the call as it stops any code, without a report; no temporary
%   file exists then.)
%
%   REPORT is a struct array with one element per image file, in the order
%   in which they were done, with the fields
%     file     the input file
%     output   the output file
%     status   'done', 'skipped' (the output exists, or the call was
%              interrupted before the file) or 'failed'
%     message  '' when done; why the file was skipped or failed
%     seconds  the time spent on the file (0 when skipped)
%
%   Errors: 'velkor:usage' (wrong number or kind of inputs),
%   'velkor:badOption' (an option of this function of the wrong kind, an
%   unknown option, one given twice, 'Recursive' with a list of files),
%   'velkor:badFolder' (IN does not exist or is not a folder, OUT is the
%   folder of an input or cannot be made, an output is an input file
%   through a link), 'velkor:nameClash' (two inputs whose outputs would
%   have the same name), 'velkor:missingMex' (VelkorFiles_interface_mex
%   was not built: VELKOR_BUILD says why), and the errors of
%   VELKOR_UPSCALE.
%
%   Example:
%       velkor_setup;
%       report = velkor_upscale_folder('photos', 'photos_x2', 2);
%       velkor_upscale_folder('scans', 'scans_hd', [1080 NaN], 'Format', 'png');
%       velkor_upscale_folder('albums', 'albums_x2', 2, 'Recursive', true, 'Quality', 92);
%       failed = report(strcmp({report.status}, 'failed'));
%
%   See also VELKOR_UPSCALE, VELKORUPSCALER, VELKOR_BUILD.

if nargin < 3
    error('velkor:usage', ['Usage: report = velkor_upscale_folder(in, out, scale), ' ...
                           'velkor_upscale_folder(in, out, [rows cols]) or velkor_upscale_folder(in, out, model), ' ...
                           'with options as name-value pairs.']);
end
[options, upscaleOptions] = velkor_folder_options(varargin);
[files, listed, subs, left] = velkor_folder_inputs(in, options.recursive, out);
if left > 0
    warning('velkor:subfoldersLeft', ['velkor_upscale_folder: the %d subfolder(s) of "%s" are left alone; ' ...
                                      'give ''Recursive'', true to upscale their images too.'], left, in);
end
outputs = velkor_folder_output(out, in, files, listed, options.format, subs);
options.formats = velkor_folder_formats();
velkor_folder_same_files(files, outputs);

n = numel(files);
report = struct('file', files, 'output', outputs, 'status', {'skipped'}, 'message', {''}, 'seconds', {0});
report = reshape(report, n, 1);
progress = velkor_folder_progress('start', n, options.progress);
closeWindow = onCleanup(@() velkor_folder_progress('close', progress)); %#ok<NASGU>
try
    for k = 1:n
        tic0 = tic;
        try
            [report(k).status, report(k).message] = one_file(files{k}, outputs{k}, scale, upscaleOptions, options);
        catch err
            if ~strcmp(err.identifier, 'velkor:interrupted')
                rethrow(err);
            end
            % Ctrl-C: this file and those after it are not done; the
            % report tells so.
            report(k).status = 'failed';
            report(k).message = sprintf('velkor_upscale_folder: "%s" was not done: the call was interrupted.', files{k});
            report(k).seconds = toc(tic0);
            for j = k + 1:n
                report(j).message = 'velkor_upscale_folder: not done: the call was interrupted before this file.';
            end
            progress = velkor_folder_progress('break', progress);
            warning('velkor:interrupted', 'velkor_upscale_folder: interrupted; %d of %d files were done.', ...
                    sum(strcmp({report(1:k - 1).status}, 'done')), n);
            return;
        end
        if ~strcmp(report(k).status, 'skipped')
            report(k).seconds = toc(tic0);
        end
        if strcmp(report(k).status, 'failed')
            progress = velkor_folder_progress('break', progress);
            warning('velkor:badFile', '%s', report(k).message);
        end
        progress = velkor_folder_progress('update', progress, report(k));
    end
catch err
    velkor_folder_progress('break', progress);
    rethrow(err);
end
velkor_folder_progress('finish', progress);
end

function [status, message] = one_file(file, output, scale, upscaleOptions, options)
% Upscale one file: 'done', 'skipped' or 'failed', and why it was not done.
skipped = sprintf('The output "%s" exists; give ''Overwrite'', true to write it again.', output);
if ~options.overwrite && isfile(output)
    status = 'skipped';
    message = skipped;
    return;
end
status = 'failed';
[~, ~, ext] = fileparts(output);
format = lower(ext(min(2, end):end));
if isempty(format)
    message = sprintf(['velkor_upscale_folder: cannot write "%s": its name has no extension to tell the format; ' ...
                       'give the option ''Format'', such as ''png''.'], output);
    return;
elseif ~any(strcmp(format, options.formats))
    message = sprintf(['velkor_upscale_folder: cannot write "%s": velkor_upscale_folder writes no %s files; ' ...
                       'give the option ''Format'', such as ''png''.'], output, ext);
    return;
end
if ~isfile(file)
    message = sprintf('velkor_upscale_folder: cannot find the file "%s".', file);
    return;
end
try
    [img, metadata] = velkor_folder_read(file);
catch err
    if strcmp(err.identifier, 'velkor:interrupted')
        rethrow(err);
    end
    message = sprintf('velkor_upscale_folder: cannot read "%s" as an image: %s', file, velkor_folder_reason(err));
    return;
end
try
    img2 = velkor_upscale(img, scale, upscaleOptions{:});
catch err
    % What depends on the image fails this file only; the rest (a wrong
    % scale or option, Ctrl-C, ...) would fail every file.
    if ~any(strcmp(err.identifier, {'velkor:badImage', 'velkor:outOfMemory'}))
        rethrow(err);
    end
    message = sprintf('velkor_upscale_folder: cannot upscale "%s": %s', file, velkor_folder_reason(err));
    return;
end
folder = fileparts(output);
if ~isfolder(folder)
    % A subfolder of the output folder, mirroring the input's.
    [made, why] = mkdir(folder);
    if ~made
        message = sprintf('velkor_upscale_folder: cannot create the folder "%s" for "%s": %s', folder, output, ...
                          velkor_folder_reason(struct('message', why)));
        return;
    end
end
[written, why] = velkor_folder_write(img2, output, options, metadata);
switch written
    case 'written'
        status = 'done';
        message = '';
    case 'exists'
        % A file of the output's name appeared while this one was done.
        status = 'skipped';
        message = skipped;
    otherwise
        message = sprintf('velkor_upscale_folder: cannot write "%s": %s', output, velkor_folder_reason(struct('message', why)));
end
end

function velkor_folder_same_files(files, outputs)
% No output may be one of the input files, whatever links lead from one to
% the other: it is refused before any work, with or without 'Overwrite'.
ids = cellfun(@(f) VelkorFiles_interface_mex('identity', f), files, 'UniformOutput', false);
for k = 1:numel(outputs)
    mine = VelkorFiles_interface_mex('identity', outputs{k});
    if isempty(mine)
        continue;
    end
    same = find(cellfun(@(id) isequal(id, mine), ids), 1);
    if ~isempty(same)
        error('velkor:badFolder', ...
              ['velkor_upscale_folder: the output "%s" is the input file "%s" (a link leads from one to the other); ' ...
               'give another output folder, so that the original is not overwritten.'], outputs{k}, files{same});
    end
end
end

function reason = velkor_folder_reason(err)
% The message of a caught error as the end of a sentence.
reason = strtrim(err.message);
if isempty(reason)
    reason = 'no reason was given.';
elseif ~any(reason(end) == '.!?')
    reason = [reason '.'];
end
end

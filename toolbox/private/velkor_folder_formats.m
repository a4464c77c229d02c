function extensions = velkor_folder_formats(which)
% The file extensions (lower case, without the dot) of the image formats
% that imread reads (WHICH 'read') or imwrite writes (WHICH 'write'), as
% imformats lists them in this host.
formats = imformats();
extensions = {};
for k = 1:numel(formats)
    if ~isempty(formats(k).(which))
        extensions = [extensions, lower(formats(k).ext(:)')]; %#ok<AGROW>
    end
end
end

function img = velkor_to_uint8(img)
% Convert an image of any supported class to uint8 (rounded, clipped).
switch class(img)
    case 'uint8'
    case 'uint16'
        img = uint8(double(img) / 257);
    case {'single', 'double'}
        img = uint8(double(img) * 255);
    case 'logical'
        img = uint8(img) * 255;
    case 'int8'
        img = uint8(double(img) + 128);
    case 'int16'
        img = uint8((double(img) + 32768) / 257);
    case {'int32', 'uint32'}
        lo = double(intmin(class(img)));
        img = uint8(255 * (double(img) - lo) / (double(intmax(class(img))) - lo));
    otherwise
        error('velkor:badImage', 'Unsupported image class %s.', class(img));
end
end

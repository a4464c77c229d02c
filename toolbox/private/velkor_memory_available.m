function bytes = velkor_memory_available()
% The bytes that a call may still ask for, as the upscaling module tells
% them (the fifth output of its "info": the smaller of the physical memory
% and the room left in the process's address space), as a double. A
% module that gives only four outputs refuses a fifth; then nothing is
% known and the answer is Inf.
velkor_require_mex('VelkorUpscale_interface_mex');
try
    [~, ~, ~, ~, bytes] = VelkorUpscale_interface_mex('info');
catch
    % "info" takes no inputs and does no work: any failure of the
    % five-output form is a module without the fifth output.
    bytes = Inf;
    return;
end
bytes = double(bytes);
if ~isscalar(bytes) || ~isreal(bytes) || isnan(bytes) || bytes < 0
    bytes = Inf;
end
end

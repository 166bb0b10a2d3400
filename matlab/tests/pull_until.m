function pulled = pull_until(c, objects, types, done)
% Pulls OBJECTS (open on client C; their short record TYPES beside them) into
% one record struct each until DONE() is true, then half a second more for
% the records on their way. Returns a struct array with fields name, type and
% records.
    pulled = struct('name', objects, 'type', types, 'records', []);
    chunks = cell(size(objects));
    finished = [];
    while isempty(finished) || toc(finished) < 0.5
        for i = 1:numel(objects)
            chunks{i}{end + 1} = c.pull(objects{i});
        end
        if isempty(finished) && done()
            finished = tic;
        end
        pause(0.02);
    end
    for i = 1:numel(objects)
        pulled(i).records = join_records(types{i}, chunks{i});
    end
end

% Pulled record structs joined along the record dimension: the dimension
% that has no extent in a struct of no records.
function joined = join_records(type, chunks)
    joined = plenvar.Client.gateway('decode', type, zeros(0, 1, 'uint8'));
    for name = fieldnames(joined)'
        dim = find(size(joined.(name{1})) == 0, 1);
        parts = cellfun(@(chunk) chunk.(name{1}), chunks, 'UniformOutput', false);
        joined.(name{1}) = cat(dim, joined.(name{1}), parts{:});
    end
end

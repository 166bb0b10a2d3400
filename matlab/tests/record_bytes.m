function bytes = record_bytes(type, recs)
% The records of a pulled struct written back as the bytes they came in
% (record size x n, uint8), field by field in order, for comparing with the
% bytes the C interface received. Independent of the toolbox's own layout
% table: it relies only on the field order and on each field's
% one-column-or-page-per-record shape. A text field (events) is left out;
% compare it by itself.
    n = numel(recs.timestamp);
    bytes = zeros(0, n, 'uint8');
    for name = fieldnames(recs)'
        value = recs.(name{1});
        if iscell(value)
            continue;
        end
        if strcmp(name{1}, 'samples') && any(strcmp(type, {'ST', 'TT'}))
            value = permute(value, [2 1 3]);  % stored sample by wire
        end
        bytes = [bytes; reshape(typecast(reshape(value, 1, []), 'uint8'), [], n)];  %#ok<AGROW>
    end
end
